#pragma once

// The cipher of stored secrets (database keys, the cookie file, start-up
// configuration values): Base64 of a random 16-byte IV followed by AES-128-CBC
// ciphertext with PKCS #7 padding. The key comes from "endpoints.json"
// ("cipherKey", 32 hex digits) or is built from two tables at run time.

#include <optional>
#include <string>

#include <cryptopp/secblock.h>

class EncryptorUtil {
public:
    // Never fail to the caller: a failure logs one ERROR and returns the
    // plaintext unchanged (Encrypt) or the Base64-decoded bytes (Decrypt).
    static std::string Encrypt(const std::string& plaintext);
    static std::string Decrypt(const std::string& ciphertext);

    // Checked forms for callers that store or use secrets: empty on any
    // failure, so a failed encryption is never written as if enciphered and
    // a text that does not decipher is never used as a key.
    static std::optional<std::string> TryEncrypt(const std::string& plaintext);
    static std::optional<std::string> TryDecrypt(const std::string& ciphertext);
    // TryDecrypt that logs nothing: `why` says why it failed, for a caller
    // that writes its own line (held back when it repeats).
    static std::optional<std::string> TryDecrypt(const std::string& ciphertext, std::string& why);

    // The 16-byte key, wiped when the block is released.
    static CryptoPP::SecByteBlock BuildKey();
};
