#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "outside/base_services.h"

namespace {

namespace fs = std::filesystem;

// Points KJOBS_KEY_FILE at a key inside a fresh folder that does not exist
// yet, so every test starts without a key.
class PasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char const* base = std::getenv("KJOBS_TEST_TMPDIR");
    fs::path const root = base != nullptr ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(root);
    std::string pattern = (root / "pw1-XXXXXX").string();
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
    keyFile_ = dir_ / "kjobs" / "secret.key";
    ASSERT_EQ(setenv("KJOBS_KEY_FILE", keyFile_.c_str(), 1), 0);
  }
  void TearDown() override {
    unsetenv("KJOBS_KEY_FILE");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  static QString Encrypt(QString const& plain) {
    QString stored;
    EXPECT_EQ(PW1_Encrypt(plain, &stored), 1);
    return stored;
  }

  void WriteKey(std::string const& bytes) {
    fs::remove(keyFile_);
    std::ofstream(keyFile_, std::ios::binary) << bytes;
  }

  fs::path dir_;
  fs::path keyFile_;
};

TEST_F(PasswordTest, RoundTrip) {
  std::string const plains[] = {"a",
                                "secret",
                                "PW1:looks stored",
                                std::string(1000, 'x'),
                                std::string("with\0nul", 8),
                                "\xFF\xFE non-ASCII \x80"};
  for (std::string const& plain : plains) {
    QString const stored = Encrypt(QString(plain));
    EXPECT_TRUE(stored.StartsWith("PW1:")) << stored.Text();
    // "PW1:" and the base64 of a 12-byte nonce, the ciphertext and a 16-byte tag.
    EXPECT_EQ(stored.Length(), 4 + (12 + plain.size() + 16 + 2) / 3 * 4);
    QString back("old");
    EXPECT_EQ(PW1_Decrypt(stored, &back), 1);
    EXPECT_EQ(back.Str(), plain);
  }
}

TEST_F(PasswordTest, KeyFileIsPrivateAndMadeOnce) {
  QString const first = Encrypt("one");
  struct stat file;
  ASSERT_EQ(stat(keyFile_.c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(file.st_size, 32);
  struct stat folder;
  ASSERT_EQ(stat(keyFile_.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(std::distance(fs::directory_iterator(keyFile_.parent_path()), fs::directory_iterator()),
            1);  // no temporary left behind

  std::ifstream in(keyFile_, std::ios::binary);
  std::string const key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Encrypt("two");
  std::ifstream again(keyFile_, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()),
            key);
  QString plain;
  EXPECT_EQ(PW1_Decrypt(first, &plain), 1);
  EXPECT_EQ(plain.Str(), "one");
}

TEST_F(PasswordTest, FreshNonceEveryTime) {
  QString const a = Encrypt("same");
  QString const b = Encrypt("same");
  EXPECT_NE(a.Str(), b.Str());
  EXPECT_EQ(a.Length(), b.Length());
}

TEST_F(PasswordTest, EmptyNeedsNoKey) {
  QString stored("old");
  EXPECT_EQ(PW1_Encrypt(QString(), &stored), 1);
  EXPECT_TRUE(stored.IsEmpty());
  QString plain("old");
  EXPECT_EQ(PW1_Decrypt(QString(), &plain), 1);
  EXPECT_TRUE(plain.IsEmpty());
  EXPECT_FALSE(fs::exists(keyFile_.parent_path()));
}

TEST_F(PasswordTest, WhatDoesNotDecryptGivesNothing) {
  std::string const good = Encrypt("secret").Str();
  std::string const body = good.substr(4);
  std::vector<std::string> bad = {
      "secret",
      "PW1",
      "PW1:",
      "pw1:" + body,
      "PW2:" + body,
      "PW1:" + body.substr(0, body.size() - 4),
      "PW1:" + body + "AAAA",
      "PW1:" + body.substr(1),
      "PW1:!" + body.substr(1),
      "PW1: " + body,
      "PW1:" + body + "\n",
      "PW1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",  // 27 bytes: shorter than nonce and tag
      "PW1:=AAA",
  };
  // Every single flipped character of the stored form.
  for (std::size_t i = 4; i < good.size(); ++i) {
    std::string tampered = good;
    tampered[i] = tampered[i] == 'A' ? 'B' : 'A';
    bad.push_back(tampered);
  }
  for (std::string const& text : bad) {
    QString plain("old");
    EXPECT_EQ(PW1_Decrypt(QString(text), &plain), 0) << text;
    EXPECT_TRUE(plain.IsEmpty()) << text;
  }
}

TEST_F(PasswordTest, AnotherKeyDoesNotDecrypt) {
  QString const stored = Encrypt("secret");
  WriteKey(std::string(32, '\x5A'));
  QString plain("old");
  EXPECT_EQ(PW1_Decrypt(stored, &plain), 0);
  EXPECT_TRUE(plain.IsEmpty());
  QString const again = Encrypt("secret");  // the new key works
  EXPECT_EQ(PW1_Decrypt(again, &plain), 1);
  EXPECT_EQ(plain.Str(), "secret");
}

TEST_F(PasswordTest, DamagedKeyFileIsLeftAlone) {
  fs::create_directories(keyFile_.parent_path());
  WriteKey("short");
  QString stored("old");
  EXPECT_EQ(PW1_Encrypt("secret", &stored), 0);
  EXPECT_TRUE(stored.IsEmpty());
  EXPECT_EQ(fs::file_size(keyFile_), 5u);
}

TEST_F(PasswordTest, ConcurrentFirstUsesAgreeOnOneKey) {
  std::vector<QString> stored(8);
  std::vector<int> results(stored.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = PW1_Encrypt("shared", &stored[i]); });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < stored.size(); ++i) {
    ASSERT_EQ(results[i], 1);
    QString plain;
    EXPECT_EQ(PW1_Decrypt(stored[i], &plain), 1) << i;
    EXPECT_EQ(plain.Str(), "shared");
  }
}

}  // namespace
