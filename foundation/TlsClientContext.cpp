#include "TlsClientContext.h"

#include "Logger.h"

namespace Tls {

boost::asio::ssl::context MakeClientContext(const std::string& extraCaFile, boost::asio::ssl::context::method method)
{
    boost::asio::ssl::context context(method);
    boost::system::error_code ec;
    context.set_default_verify_paths(ec);
    if (ec) LOG_WARNING("TLS: system certificate store not loaded: {}", ec.message());
    if (!extraCaFile.empty()) {
        context.load_verify_file(extraCaFile, ec);
        if (ec) LOG_ERROR("TLS: extra CA file {} not loaded: {}", extraCaFile, ec.message());
    }
    context.set_verify_mode(boost::asio::ssl::verify_peer);
    return context;
}

}  // namespace Tls
