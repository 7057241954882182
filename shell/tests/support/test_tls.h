#pragma once

#include <filesystem>
#include <string>

namespace cartola::testing {

// A certificate and its private key, as PEM files.
struct CertificateFiles {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

// A certificate authority made afresh for one test, kept as files in `folder`, and the server
// certificates it issues. Nothing outside the test trusts it.
class TestAuthority {
  public:
    TestAuthority(const std::filesystem::path& folder, const std::string& name);

    // The authority's own certificate: the file an HTTP agent is told to trust.
    const std::filesystem::path& certificate_file() const { return m_files.certificate; }

    // A certificate for the address 127.0.0.1, signed by this authority, written beside it
    // under the given file name stem.
    CertificateFiles issue_for_loopback(const std::string& stem) const;

  private:
    std::filesystem::path m_folder;
    std::string m_name;
    CertificateFiles m_files;
};

}  // namespace cartola::testing
