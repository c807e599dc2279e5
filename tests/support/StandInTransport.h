#pragma once

// Transport settings shared by the loopback stand-in servers.

enum class TlsVersion { Any, Tls12, Tls13 };

struct StandInOptions {
    bool tls = true;                      // TLS with TestPki's server certificate, else plain TCP
    TlsVersion minTls = TlsVersion::Any;  // offer only versions in [minTls, maxTls]
    TlsVersion maxTls = TlsVersion::Any;
};

// What a stand-in does with each new TCP connection before any HTTP; may be
// changed while the server runs (affects later connections only).
enum class ConnectFault {
    None,           // serve normally
    Refuse,         // close the socket at once
    Stall,          // keep the socket open, never handshake nor answer
    CloseOnHello,   // read the client's first bytes (the TLS ClientHello), then close
    UntrustedCert,  // do TLS with a certificate for the right names from a CA no client trusts
};
