#pragma once
// The multi handles a CurlTransport keeps between requests, with their open connections.
#include <curl/curl.h>

#include <mutex>
#include <vector>

namespace tarnbox::core {

// Multi handles between requests, each with the connections it keeps open. One serves one request
// at a time, so a handle is never used by two threads at once; libcurl cannot share connections
// between threads safely, so the handles are what is shared.
class KeptConnections
{
public:
    KeptConnections() = default;
    KeptConnections(const KeptConnections&) = delete;
    KeptConnections& operator=(const KeptConnections&) = delete;
    ~KeptConnections()
    {
        for (CURLM* m : idle_)
            curl_multi_cleanup(m);
    }

    // A handle for one request; null when libcurl cannot make one.
    CURLM* take()
    {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                CURLM* m = idle_.back();
                idle_.pop_back();
                return m;
            }
        }
        CURLM* m = curl_multi_init();
        if (m != nullptr)
            curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, 4L);
        return m;
    }

    // Back after a request that ended well; beyond a few, its connections are closed.
    void give(CURLM* m)
    {
        {
            std::lock_guard lock(mutex_);
            if (idle_.size() < kIdle) {
                idle_.push_back(m);
                return;
            }
        }
        curl_multi_cleanup(m);
    }

private:
    static constexpr std::size_t kIdle = 4;
    std::mutex mutex_;
    std::vector<CURLM*> idle_;
};

// A request's multi handle: back to the kept ones when the request ended well, else closed with
// its connections (one that failed may have left them in any state).
class MultiLease
{
public:
    explicit MultiLease(KeptConnections& kept) : kept_(kept), multi_(kept.take()) {}
    MultiLease(const MultiLease&) = delete;
    MultiLease& operator=(const MultiLease&) = delete;
    ~MultiLease()
    {
        if (multi_ == nullptr)
            return;
        if (keep_)
            kept_.give(multi_);
        else
            curl_multi_cleanup(multi_);
    }
    CURLM* get() const { return multi_; }
    void keep() { keep_ = true; }

private:
    KeptConnections& kept_;
    CURLM* multi_;
    bool keep_ = false;
};

} // namespace tarnbox::core
