#pragma once

// TLS client settings shared by every connection of the program: peers are
// always verified against the system store plus the configured extra CA.

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/system/error_code.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string>

namespace Tls {

// A client context that verifies peers: system trust store, plus the PEM
// file `extraCaFile` when not empty (a file that cannot be read is logged).
boost::asio::ssl::context MakeClientContext(
    const std::string& extraCaFile, boost::asio::ssl::context::method method = boost::asio::ssl::context::tls_client);

// Prepares one stream before its handshake: SNI and host-name verification.
// `host` is the name (or IP literal) the connection was asked for.
template <typename Stream>
bool PrepareStream(boost::asio::ssl::stream<Stream>& stream, const std::string& host, boost::system::error_code& ec)
{
    stream.set_verify_mode(boost::asio::ssl::verify_peer);
    stream.set_verify_callback(boost::asio::ssl::host_name_verification(host));
    // SNI carries names only; IP literals are sent without it.
    if (host.find_first_not_of("0123456789.:") != std::string::npos &&
        !SSL_set_tlsext_host_name(stream.native_handle(), host.c_str())) {
        ec.assign(static_cast<int>(::ERR_get_error()), boost::asio::error::get_ssl_category());
        return false;
    }
    return true;
}

}  // namespace Tls
