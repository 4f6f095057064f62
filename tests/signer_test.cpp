#include "publish/Signer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "format/Digest.h"
#include "format/ReleaseKey.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

TBytes ToBytes(std::string_view Text) {
  return TBytes(Text.begin(), Text.end());
}

class SigningKey : public testing::Test {
 protected:
  void SetUp() override {
    FDir =
        fs::temp_directory_path() / ("vt_signer_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(FDir);
  }
  void TearDown() override { fs::remove_all(FDir); }

  std::string WriteFile(const std::string& Name, const std::string& Text) {
    const std::string path = (FDir / Name).string();
    std::ofstream(path, std::ios::binary) << Text;
    return path;
  }

  // PEM text that OpenSSL writes for Key through Write (a PEM_write_bio_* call).
  static std::string OpensslPem(EVP_PKEY* Key, const std::function<int(BIO*, EVP_PKEY*)>& Write) {
    BIO* bio = BIO_new(BIO_s_mem());
    EXPECT_EQ(Write(bio, Key), 1);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
  }

  static std::string ExpectRefused(const std::string& Path) {
    try {
      TSigningKey::Load(Path);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    ADD_FAILURE() << Path << " was loaded";
    return "";
  }

  fs::path FDir;
};

TEST_F(SigningKey, Pkcs8AndSec1FormsGiveTheSameKey) {
  const TSigningKey key = TSigningKey::Generate();
  const std::string pkcs8 = key.Pem();
  ASSERT_TRUE(pkcs8.starts_with("-----BEGIN PRIVATE KEY-----\n")) << pkcs8;

  BIO* in = BIO_new_mem_buf(pkcs8.data(), static_cast<int>(pkcs8.size()));
  EVP_PKEY* raw = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  ASSERT_NE(raw, nullptr);
  const std::string sec1 = OpensslPem(raw, [](BIO* Bio, EVP_PKEY* Key) {
    return PEM_write_bio_PrivateKey_traditional(Bio, Key, nullptr, nullptr, 0, nullptr, nullptr);
  });
  // `openssl ecparam -genkey` puts the curve's parameters in front of the key.
  const std::string params = OpensslPem(raw, PEM_write_bio_Parameters);
  EVP_PKEY_free(raw);
  ASSERT_TRUE(sec1.starts_with("-----BEGIN EC PRIVATE KEY-----\n")) << sec1;

  for (const auto& [name, text] : {std::pair{"pkcs8.pem", pkcs8}, std::pair{"sec1.pem", sec1},
                                   std::pair{"ecparam.pem", params + sec1}}) {
    const TSigningKey loaded = TSigningKey::Load(WriteFile(name, text));
    EXPECT_EQ(loaded.PublicX(), key.PublicX()) << name;
    EXPECT_EQ(loaded.PublicY(), key.PublicY()) << name;
  }
  EXPECT_EQ(TSigningKey::FromPem(sec1).PublicX(), key.PublicX());
}

TEST_F(SigningKey, OtherKeysAndUnreadableFilesAreRefusedByName) {
  EVP_PKEY* p384 = EVP_EC_gen("P-384");
  EVP_PKEY* ed25519 = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  ASSERT_TRUE(p384 && ed25519);
  const auto writePkcs8 = [](BIO* Bio, EVP_PKEY* Key) {
    return PEM_write_bio_PrivateKey(Bio, Key, nullptr, nullptr, 0, nullptr, nullptr);
  };
  const std::string p384Pem = OpensslPem(p384, writePkcs8);
  const std::string edPem = OpensslPem(ed25519, writePkcs8);
  const std::string publicOnly = OpensslPem(p384, PEM_write_bio_PUBKEY);
  EVP_PKEY_free(p384);
  EVP_PKEY_free(ed25519);

  for (const auto& [name, text] : {std::pair{"p384.pem", p384Pem}, std::pair{"ed.pem", edPem},
                                   std::pair{"public.pem", publicOnly},
                                   std::pair{"garbage.pem", std::string("not a key\n\x01\x02")},
                                   std::pair{"empty.pem", std::string()}}) {
    const std::string path = WriteFile(name, text);
    EXPECT_EQ(ExpectRefused(path), path + ": not a P-256 private key");
  }
  const std::string missing = (FDir / "missing.pem").string();
  EXPECT_EQ(ExpectRefused(missing), missing + ": No such file or directory");
  EXPECT_THROW(TSigningKey::FromPem("garbage"), std::runtime_error);
}

TEST_F(SigningKey, EncryptedKeyIsRefusedWithoutPrompting) {
  const TSigningKey key = TSigningKey::Generate();
  const std::string plain = key.Pem();
  BIO* in = BIO_new_mem_buf(plain.data(), static_cast<int>(plain.size()));
  EVP_PKEY* raw = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  ASSERT_NE(raw, nullptr);
  const std::string encrypted = OpensslPem(raw, [](BIO* Bio, EVP_PKEY* Key) {
    static char pass[] = "secret";
    return PEM_write_bio_PrivateKey(Bio, Key, EVP_aes_256_cbc(), nullptr, 0, nullptr, pass);
  });
  EVP_PKEY_free(raw);
  const std::string path = WriteFile("encrypted.pem", encrypted);
  EXPECT_EQ(ExpectRefused(path), path + ": encrypted private keys are not supported");
}

TEST_F(SigningKey, SignaturesVerifyUnderItsOwnKeyOnly) {
  const TSigningKey key = TSigningKey::Generate();
  const TSigningKey other = TSigningKey::Generate();
  const TBytes data = ToBytes("manifest bytes");
  const std::string sig = key.Sign(data);
  EXPECT_EQ(sig, BytesToHex(HexToBytes(sig))) << "not 128 lowercase hex digits";
  ASSERT_EQ(sig.size(), 128u);
  EXPECT_TRUE(VerifySignatureWithKey(data, sig, key.PublicX(), key.PublicY()));
  EXPECT_FALSE(VerifySignatureWithKey(data, sig, other.PublicX(), other.PublicY()));
  EXPECT_TRUE(VerifySignatureWithKey({}, key.Sign({}), key.PublicX(), key.PublicY()));

  const TSigningKey again = TSigningKey::FromPem(key.Pem());
  EXPECT_EQ(again.PublicX(), key.PublicX());
  EXPECT_TRUE(VerifySignatureWithKey(data, again.Sign(data), key.PublicX(), key.PublicY()));
}

// About one value in 128 has a leading zero byte; each must keep its full 32 bytes.
TEST_F(SigningKey, ShortValuesAreLeftPadded) {
  const TSigningKey key = TSigningKey::Generate();
  bool paddedSignature = false;
  for (int i = 0; i < 20000 && !paddedSignature; ++i) {
    const TBytes data = ToBytes(std::to_string(i));
    const std::string sig = key.Sign(data);
    ASSERT_EQ(sig.size(), 128u);
    ASSERT_TRUE(VerifySignatureWithKey(data, sig, key.PublicX(), key.PublicY())) << i;
    paddedSignature = sig.starts_with("00") || sig.substr(64).starts_with("00");
  }
  EXPECT_TRUE(paddedSignature);

  bool paddedKey = false;
  for (int i = 0; i < 20000 && !paddedKey; ++i) {
    const TSigningKey next = TSigningKey::Generate();
    ASSERT_EQ(next.PublicX().size() + next.PublicY().size(), 128u);
    if (next.PublicX().starts_with("00") || next.PublicY().starts_with("00")) {
      paddedKey = true;
      const TBytes data = ToBytes("padded");
      EXPECT_TRUE(VerifySignatureWithKey(data, next.Sign(data), next.PublicX(), next.PublicY()));
    }
  }
  EXPECT_TRUE(paddedKey);
}

std::string CMakeDefault(const std::string& Name) {
  std::ifstream in(VT_SOURCE_DIR "/CMakeLists.txt");
  std::stringstream text;
  text << in.rdbuf();
  std::smatch match;
  const std::string content = text.str();
  const std::regex pattern("set\\(" + Name + " \"([0-9a-f]*)\"");
  return std::regex_search(content, match, pattern) ? match[1].str() : "";
}

TEST_F(SigningKey, DevKeyIsTheDefaultReleaseKey) {
  const TSigningKey dev = TSigningKey::Load(VT_SOURCE_DIR "/keys/dev-release-key.pem");
  EXPECT_EQ(dev.PublicX(), CMakeDefault("VT_RELEASE_KEY_X"));
  EXPECT_EQ(dev.PublicY(), CMakeDefault("VT_RELEASE_KEY_Y"));
  if (CMakeDefault("VT_RELEASE_KEY_X") == KReleaseKeyX) {
    EXPECT_EQ(dev.PublicY(), KReleaseKeyY);
  }
}

}  // namespace
}  // namespace vt
