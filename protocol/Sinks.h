#pragma once

#include "tbComponent.h"

#include <string>
#include <vector>

// What the loads deliver, row by row. The GUI implements these; they are called on the worker
// thread that runs the load, so an implementation forwards to its widgets with a queued call.
namespace tarnbox::protocol {

// Rows of the thread list, in page order.
class ThreadRowSink
{
public:
    virtual ~ThreadRowSink() = default;
    virtual void appendThreadRow(ThreadRow row) = 0;
};

// Rows of the conversation list, in page order.
class MessageRowSink
{
public:
    virtual ~MessageRowSink() = default;
    virtual void appendMessageRow(MessageRow row) = 0;
};

// Lines of the body page (code-page text), in page order.
class BodyLinesSink
{
public:
    virtual ~BodyLinesSink() = default;
    virtual void appendBodyLine(std::string line) = 0;
};

// The status bar's text.
class StatusTextSink
{
public:
    virtual ~StatusTextSink() = default;
    virtual void setStatusText(const std::string& text) = 0;
};

// Every sink a page load may feed; null ones discard.
struct LoadSinks
{
    ThreadRowSink* threads = nullptr;
    MessageRowSink* messages = nullptr;
    BodyLinesSink* body = nullptr;
    StatusTextSink* status = nullptr;

    PackSinks packSinks() const { return PackSinks{threads, messages, body}; }
};

// Keeps everything in memory: for tools and tests.
class CollectingSinks : public ThreadRowSink, public MessageRowSink, public BodyLinesSink, public StatusTextSink
{
public:
    std::vector<ThreadRow> threads;
    std::vector<MessageRow> messages;
    std::vector<std::string> body;
    std::vector<std::string> statusTexts;

    void appendThreadRow(ThreadRow row) override { threads.push_back(std::move(row)); }
    void appendMessageRow(MessageRow row) override { messages.push_back(std::move(row)); }
    void appendBodyLine(std::string line) override { body.push_back(std::move(line)); }
    void setStatusText(const std::string& text) override { statusTexts.push_back(text); }

    LoadSinks loadSinks() { return LoadSinks{this, this, this, this}; }
};

} // namespace tarnbox::protocol
