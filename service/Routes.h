#pragma once
// For the handler files only: the HTTP library and the fault-applying handler wrapper.
#include "service/Service.h"

#include <httplib.h>

namespace tarnbox::service {

template <typename Handler> httplib::Server::Handler guarded(Context& ctx, Handler handler)
{
    return [&ctx, handler](const httplib::Request& req, httplib::Response& res) {
        handler(req, res);
        applyAnswerFaults(ctx, req, res);
    };
}

} // namespace tarnbox::service
