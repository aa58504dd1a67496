#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tessimor {

// TLS material made at test time: a certificate authority of its own and a
// server certificate it signs for the given host names. Nothing is committed.
struct TestCertificates {
    std::filesystem::path caFile; // the authority's certificate (PEM)
    std::filesystem::path certificateFile; // the server's certificate (PEM)
    std::filesystem::path keyFile; // the server's private key (PEM)

    // Writes a new authority and server certificate into `directory`.
    static TestCertificates generate(const std::filesystem::path& directory, const std::vector<std::string>& hosts);
};

} // namespace tessimor
