#pragma once
// The engine suites' fixture: one real tarnbox-service for the suite, engines signed in to it.
#include "RecordingListener.h"
#include "engine/Engine.h"
#include "tests/support/ServiceConfigs.h"
#include "tests/support/ServiceProcess.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarnbox::testing {

class EngineTest : public ::testing::Test
{
protected:
    using Event = RecordingListener::Event;

    static void SetUpTestSuite() { service = std::make_unique<ServiceProcess>(); }
    static void TearDownTestSuite() { service.reset(); }
    void SetUp() override { service->clearFaults(); }

    static engine::EngineConfig Config(std::size_t batchRows = 500)
    {
        engine::EngineConfig config = EngineConfigFor(*service);
        config.batchRows = batchRows;
        return config;
    }

    // The first n distinct inbox threads.
    static std::vector<std::string> InboxIds(engine::Engine& e, RecordingListener& l, std::size_t n)
    {
        const auto id = e.list("inbox");
        EXPECT_TRUE(l.wait(id).ok());
        std::vector<std::string> ids;
        for (const auto& row : l.threads(id))
            if (ids.size() < n)
                ids.push_back(row.ThreadId);
        return ids;
    }

    // Every report of an operation but its end lies between its start and its end; it ends once.
    static void ExpectDataOnlyWhileRunning(const std::vector<Event>& events)
    {
        std::map<engine::OperationId, int> state; // 0 before, 1 running, 2 ended
        for (const Event& e : events) {
            switch (e.kind) {
            case Event::Kind::Started:
                EXPECT_EQ(state[e.id], 0) << "op " << e.id;
                state[e.id] = 1;
                break;
            case Event::Kind::Finished:
                EXPECT_NE(state[e.id], 2) << "op " << e.id << " ended twice";
                state[e.id] = 2;
                break;
            default: // every other report, the session's change included
                EXPECT_EQ(state[e.id], 1) << "report of op " << e.id << " outside its run";
                break;
            }
        }
    }

    static inline std::unique_ptr<ServiceProcess> service;
    // As a fixture member it exists before the test body builds an engine and outlives the body's
    // locals.
    core::CurlGlobal curl;
};

} // namespace tarnbox::testing
