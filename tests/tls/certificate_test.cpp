#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>

#include "runtime/event_loop.hpp"
#include "support/temp_dir.hpp"
#include "tls/certificate.hpp"
#include "tls/certificate_choice.hpp"
#include "tls/certificate_store.hpp"
#include "tls/device_names.hpp"
#include "tls/tls_context.hpp"
#include "tls/tls_error.hpp"
#include "tls/tls_server.hpp"

namespace relaydash {
namespace {

const OpenSsl& ssl() {
  const OpenSsl* loaded = openSsl();
  if (!loaded) throw std::runtime_error(openSslMissing());
  return *loaded;
}

std::int64_t now() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

mode_t modeOf(const std::string& path) {
  struct stat facts {};
  ::stat(path.c_str(), &facts);
  return facts.st_mode & 0777;
}

void write(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

TEST(DeviceNames, HostNameThenLocalThenLocalhostThenAddressesEachOnce) {
  EXPECT_EQ(deviceNames("gw-7", {"fd00::2", "192.168.1.10", "127.0.0.1", "192.168.1.10", "::1"}),
            (std::vector<std::string>{"gw-7", "gw-7.local", "localhost", "127.0.0.1",
                                      "192.168.1.10", "::1", "fd00::2"}));
  // A name with a domain is not given .local; a machine called localhost has only that.
  EXPECT_EQ(deviceNames("gw.example.net", {}),
            (std::vector<std::string>{"gw.example.net", "localhost"}));
  EXPECT_EQ(deviceNames("localhost", {"10.0.0.1"}),
            (std::vector<std::string>{"localhost", "10.0.0.1"}));
}

TEST(Certificate, AMadeCertificateNamesTheDeviceAndReadsBack) {
  const std::vector<std::string> names{"gw-7", "gw-7.local", "localhost", "192.168.1.10",
                                       "fd00::2"};
  const CertificatePem made = makeCertificate(ssl(), names, now(), 397);
  EXPECT_TRUE(made.certificate.starts_with("-----BEGIN CERTIFICATE-----"));
  EXPECT_TRUE(made.key.starts_with("-----BEGIN PRIVATE KEY-----"));
  const CertificateFacts facts = readCertificate(ssl(), made.certificate);
  EXPECT_EQ(facts.names, names);
  EXPECT_TRUE(std::regex_match(facts.fingerprint, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}")))
      << facts.fingerprint;
  EXPECT_NEAR(static_cast<double>(facts.notAfter), static_cast<double>(now() + 397 * 86400LL), 5);
  // Another one for the same names is another certificate.
  EXPECT_NE(
      readCertificate(ssl(), makeCertificate(ssl(), names, now(), 397).certificate).fingerprint,
      facts.fingerprint);
  EXPECT_THROW(readCertificate(ssl(), "-----BEGIN CERTIFICATE-----\nAAAA\n"), TlsError);
  EXPECT_THROW(readCertificate(ssl(), ""), TlsError);
}

TEST(CertificateStore, TheDevicesOwnIsKeptUntilItsNamesChangeOrItsEndNears) {
  const TempDir dir;
  const std::string folder = dir / "tls";
  const std::vector<std::string> names{"gw", "gw.local", "localhost", "10.0.0.2"};
  const OwnCertificate first = ensureOwnCertificate(ssl(), folder, names, now());
  EXPECT_TRUE(first.made);
  EXPECT_EQ(modeOf(first.files.key), 0600u);
  EXPECT_EQ(modeOf(first.files.certificate), 0644u);
  const OwnCertificate kept = ensureOwnCertificate(ssl(), folder, names, now());
  EXPECT_FALSE(kept.made);
  EXPECT_EQ(kept.facts.fingerprint, first.facts.fingerprint);

  // A new address: made anew.
  std::vector<std::string> moved = names;
  moved.push_back("10.0.0.3");
  const OwnCertificate renamed = ensureOwnCertificate(ssl(), folder, moved, now());
  EXPECT_TRUE(renamed.made);
  EXPECT_EQ(renamed.facts.names, moved);
  // 30 days before its end, it is renewed; a day before that, not yet.
  const std::int64_t end = renamed.facts.notAfter;
  EXPECT_FALSE(needsRenewal(renamed.facts, moved, end - 31 * 86400LL));
  EXPECT_TRUE(needsRenewal(renamed.facts, moved, end - 29 * 86400LL));
  EXPECT_TRUE(ensureOwnCertificate(ssl(), folder, moved, end - 29 * 86400LL).made);

  // A damaged certificate is made anew too.
  write(folder + "/relaydash.crt", "damaged");
  EXPECT_TRUE(ensureOwnCertificate(ssl(), folder, moved, now()).made);
}

TEST(CertificateStore, AnOperatorsPairIsTheLastCompleteOneInNameOrder) {
  const TempDir dir;
  EXPECT_EQ(installedCertificate(dir / "missing"), std::nullopt);
  write(dir / "a.crt", "x");
  write(dir / "a.key", "x");
  write(dir / "b.crt", "x");  // no key beside it
  write(dir / "c.pem", "x");
  const std::optional<CertificateFiles> chosen = installedCertificate(dir.path());
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->certificate, dir / "a.crt");
  EXPECT_EQ(chosen->key, dir / "a.key");
}

// The choice made in a child process comes back whole; bytes cut short or added to are none.
TEST(CertificateChoiceBytes, ComeBackWholeOrNotAtAll) {
  CertificateChoice on;
  on.https = true;
  on.source = CertificateSource::Installed;
  on.files = {"/etc/relaydash/tls/my site.crt", "/etc/relaydash/tls/k"};
  on.facts = {"AB:CD", {"gw", "gw.local", "10.0.0.1"}, 1893456000};
  on.notes = {"a note", ""};
  const CertificateChoice off =
      CertificateChoice::none("libssl.so.3: cannot open shared object file");
  EXPECT_EQ(decodeChoice(encodeChoice(on)), on);
  EXPECT_EQ(decodeChoice(encodeChoice(off)), off);
  const std::string bytes = encodeChoice(on);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_EQ(decodeChoice(bytes.substr(0, cut)), std::nullopt) << cut;
  EXPECT_EQ(decodeChoice(bytes + "x"), std::nullopt);
  EXPECT_EQ(decodeChoice(std::string("maybe\0", 6) + bytes.substr(3)), std::nullopt);
}

// An operator's certificate wins over the device's own; one that cannot be used is said, and
// the device's own serves instead. HTTPS off leaves no file behind.
TEST(TlsServerSetUp, InstalledOwnAndOff) {
  const TempDir dir;
  const std::string installed = dir / "installed";
  std::filesystem::create_directories(installed);
  const CertificatePem operatorPair =
      makeCertificate(ssl(), std::vector<std::string>{"gateway.example.net"}, now(), 90);
  write(installed + "/site.crt", operatorPair.certificate);
  write(installed + "/site.key", operatorPair.key);
  {
    TlsServer server(TlsSettings{true, installed, true}, dir / "state");
    ASSERT_TRUE(server.on()) << server.summary().why;
    EXPECT_EQ(server.summary().source, CertificateSource::Installed);
    EXPECT_EQ(server.summary().certificate.names, std::vector<std::string>{"gateway.example.net"});
    EXPECT_TRUE(server.summary().redirect);
    std::ifstream fingerprint(dir / "state/fingerprint");
    std::string line;
    std::getline(fingerprint, line);
    EXPECT_EQ(line, server.summary().certificate.fingerprint);
    EXPECT_EQ(server.startLine(),
              "HTTPS: certificate SHA-256 fingerprint " + server.summary().certificate.fingerprint);
  }
  // A key that belongs to another certificate.
  write(installed + "/site.key",
        makeCertificate(ssl(), std::vector<std::string>{"other"}, now(), 90).key);
  {
    TlsServer server(TlsSettings{true, installed, false}, dir / "state");
    ASSERT_TRUE(server.on());
    EXPECT_EQ(server.summary().source, CertificateSource::Generated);
    ASSERT_EQ(server.notes().size(), 1u);
    EXPECT_NE(server.notes()[0].find("cannot be used"), std::string::npos) << server.notes()[0];
    // The names changed since: the next look makes the certificate anew, and says so.
    const std::string before = server.summary().certificate.fingerprint;
    EventLoop loop;
    loop.blockOn(server.checkCertificate(now(), {"renamed", "localhost"}));
    EXPECT_NE(server.summary().certificate.fingerprint, before);
    EXPECT_EQ(server.summary().certificate.names,
              (std::vector<std::string>{"renamed", "localhost"}));
  }
  const TempDir other;
  TlsServer off(TlsSettings{false, installed, false}, other / "state");
  EXPECT_FALSE(off.on());
  EXPECT_EQ(off.startLine(), "HTTPS is off: RELAYDASH_TLS is off");
  EXPECT_FALSE(std::filesystem::exists(other / "state"));
}

}  // namespace
}  // namespace relaydash
