#pragma once

// A request session that sends POST with a body. Bodies: see SessionBase.h.

#include "SessionBase.h"

template <class RequestBody, class ResponseBody>
class PostSession : public SessionBase<RequestBody, ResponseBody> {
public:
    using Base = SessionBase<RequestBody, ResponseBody>;
    using Base::Base;

    static std::shared_ptr<PostSession> Create(boost::asio::io_context& ioContext,
                                               boost::asio::ssl::context& sslContext,
                                               typename Base::Completion completion)
    {
        return std::make_shared<PostSession>(ioContext, sslContext, std::move(completion));
    }

    // The request body; Content-Length follows from it.
    void SetBody(std::string body)
    {
        this->request().body() = std::move(body);
        this->request().prepare_payload();
    }

    void run(const std::string& host, const std::string& port, const std::string& target, unsigned version) override
    {
        this->request().method(boost::beast::http::verb::post);
        Base::run(host, port, target, version);
    }
};
