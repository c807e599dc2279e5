// Build tool: prints the plain text of a secret enciphered with the program's
// text cipher, so that the build keys the delivered picture database exactly
// as the program opens it. Exits 1 when the text does not decipher.

#include "EncryptorUtil.h"

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: decipher_secret ENCIPHERED_TEXT" << std::endl;
        return 2;
    }
    const auto plain = EncryptorUtil::TryDecrypt(argv[1]);
    if (!plain || plain->empty()) return 1;
    std::cout << *plain;
    return 0;
}
