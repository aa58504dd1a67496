/*
 * Generates, at test time, a private certificate authority and a server certificate it signs for
 * the given hosts, and writes both certificates and the server's key as PEM files. generate runs
 * the helpers in a fixed order for each certificate: make a key, fill in the fields, add
 * extensions, sign, and only then write the files. Every OpenSSL step goes through check, which
 * turns a failure into a std::runtime_error naming the step. The unique_ptr aliases free the
 * OpenSSL objects on that throw as well.
 */
#include "TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace tessimor {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Extension = std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)>;
using File = std::unique_ptr<BIO, decltype(&BIO_free)>;

void check(bool succeeded, const char* step)
{
    // Each helper reports through here, so a failed call surfaces with a message such as "making
    // test certificates failed at: serial".
    if (!succeeded)
        throw std::runtime_error(std::string("making test certificates failed at: ") + step);
}

Key newKey()
{
    // Each call makes a fresh P-256 elliptic-curve key, so the authority and the server never
    // share one.
    Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    check(key != nullptr, "key generation");
    return key;
}

// `issuer` is the certificate itself for a self-signed one.
void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    // With no configuration database, extension values are taken only from the two certificates
    // set here: "hash" reads the subject's public key, so newCertificate must already have set it.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()), X509_EXTENSION_free);
    check(extension && X509_add_ext(certificate, extension.get(), -1), "extension");
}

Certificate newCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer)
{
    Certificate certificate(X509_new(), X509_free);
    check(certificate != nullptr, "certificate");
    uint64_t serial = 0;
    // A random serial, shifted right once below so that it stays under 2^63.
    check(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1, "serial");
    // The certificate is valid from one hour before now to 24 hours after, so it is already valid
    // the moment it is made.
    check(X509_set_version(certificate.get(), X509_VERSION_3)
            && ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate.get()), serial >> 1)
            && X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600)
            && X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600)
            && X509_set_pubkey(certificate.get(), key),
        "certificate fields");
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    check(X509_NAME_add_entry_by_txt(
              subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0),
        "subject");
    // A null issuer makes the certificate self-issued: its issuer name is its own subject.
    check(X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : subject), "issuer");
    return certificate;
}

void sign(X509* certificate, EVP_PKEY* issuerKey)
{
    check(X509_sign(certificate, issuerKey, EVP_sha256()) > 0, "signature");
}

void writeCertificate(const std::filesystem::path& path, X509* certificate)
{
    File file(BIO_new_file(path.c_str(), "w"), BIO_free);
    check(file && PEM_write_bio_X509(file.get(), certificate), "writing a certificate");
}

void writeKey(const std::filesystem::path& path, EVP_PKEY* key)
{
    File file(BIO_new_file(path.c_str(), "w"), BIO_free);
    // With no cipher and no password, the key is written unencrypted.
    check(file && PEM_write_bio_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr), "writing a key");
}

} // namespace

TestCertificates TestCertificates::generate(
    const std::filesystem::path& directory, const std::vector<std::string>& hosts)
{
    const auto authorityKey = newKey();
    const auto authority = newCertificate(authorityKey.get(), "Tessimor Test Authority", nullptr);
    addExtension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(authority.get(), authority.get(), NID_subject_key_identifier, "hash");
    sign(authority.get(), authorityKey.get());

    std::string alternativeNames;
    // For {"localhost", "example.test"} this builds "DNS:localhost,DNS:example.test".
    for (const auto& host : hosts)
        alternativeNames += (alternativeNames.empty() ? "DNS:" : ",DNS:") + host;
    const auto serverKey = newKey();
    // The first host becomes the common name; hosts.at(0) throws std::out_of_range when the list
    // is empty.
    const auto server = newCertificate(serverKey.get(), hosts.at(0), authority.get());
    addExtension(server.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server.get(), authority.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(server.get(), authority.get(), NID_ext_key_usage, "serverAuth");
    addExtension(server.get(), authority.get(), NID_subject_alt_name, alternativeNames);
    // "keyid:always" takes the identifier from the authority certificate that the context names as
    // issuer.
    addExtension(server.get(), authority.get(), NID_authority_key_identifier, "keyid:always");
    // The server certificate is signed with the authority's key, so a client accepts it only
    // through authority.pem.
    sign(server.get(), authorityKey.get());

    TestCertificates made{directory / "authority.pem", directory / "server.pem", directory / "server-key.pem"};
    writeCertificate(made.caFile, authority.get());
    writeCertificate(made.certificateFile, server.get());
    writeKey(made.keyFile, serverKey.get());
    return made;
}

} // namespace tessimor
