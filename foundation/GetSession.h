#pragma once

// A request session that sends GET. Bodies: see SessionBase.h.

#include "SessionBase.h"

template <class RequestBody, class ResponseBody>
class GetSession : public SessionBase<RequestBody, ResponseBody> {
public:
    using Base = SessionBase<RequestBody, ResponseBody>;
    using Base::Base;

    static std::shared_ptr<GetSession> Create(boost::asio::io_context& ioContext, boost::asio::ssl::context& sslContext,
                                              typename Base::Completion completion)
    {
        return std::make_shared<GetSession>(ioContext, sslContext, std::move(completion));
    }

    void run(const std::string& host, const std::string& port, const std::string& target, unsigned version) override
    {
        this->request().method(boost::beast::http::verb::get);
        Base::run(host, port, target, version);
    }
};
