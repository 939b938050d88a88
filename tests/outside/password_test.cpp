#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "outside/base_services.h"
#include "outside/password_key.h"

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

// A stored text read on a machine without a key file cannot be opened by a
// key made then, so reading never makes one.
TEST_F(PasswordTest, DecryptNeverMakesAKeyFile) {
  QString const stored = Encrypt("secret");
  fs::remove(keyFile_);
  QString plain("old");
  EXPECT_EQ(PW1_Decrypt(stored, &plain), 0);
  EXPECT_TRUE(plain.IsEmpty());
  EXPECT_FALSE(fs::exists(keyFile_));
  EXPECT_EQ(PW1_Decrypt(QString(), &plain), 1);  // the empty text needs no key
  EXPECT_FALSE(fs::exists(keyFile_));
}

// Each key that cannot be had is refused with a line that names the file
// and the cause, and the file system is left as it was.
TEST_F(PasswordTest, UnusableKeyFileSaysWhy) {
  fs::create_directories(keyFile_.parent_path());
  std::string const blocker = (dir_ / "a file").string();
  std::ofstream(blocker) << "not a folder";
  struct Case {
    char const* what;
    std::function<std::string()> arrange;  // gives the KJOBS_KEY_FILE to use
    char const* cause;
  };
  Case const cases[] = {
      {"ten bytes",
       [&] {
         WriteKey(std::string(10, 'k'));
         return keyFile_.string();
       },
       "holds 10 bytes"},
      {"a directory",
       [&] {
         fs::remove(keyFile_);
         fs::create_directory(keyFile_);
         return keyFile_.string();
       },
       "is a directory"},
      // Root may write into any folder, so a folder that cannot be written is
      // one below a plain file.
      {"a folder that cannot be made", [&] { return blocker + "/kjobs/secret.key"; },
       "Not a directory"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string const path = c.arrange();
    ASSERT_EQ(setenv("KJOBS_KEY_FILE", path.c_str(), 1), 0);
    std::string why;
    EXPECT_FALSE(kjobs::PasswordKeyUsable(&why));
    EXPECT_NE(why.find(path), std::string::npos) << why;
    EXPECT_NE(why.find(c.cause), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    QString stored("old");
    EXPECT_EQ(PW1_Encrypt("secret", &stored), 0);
    EXPECT_TRUE(stored.IsEmpty());
  }
  EXPECT_TRUE(fs::is_directory(keyFile_));
  EXPECT_FALSE(fs::exists(blocker + "/kjobs"));

  fs::remove(keyFile_);
  ASSERT_EQ(setenv("KJOBS_KEY_FILE", keyFile_.c_str(), 1), 0);
  std::string why = "stale";
  EXPECT_TRUE(kjobs::PasswordKeyUsable(&why));  // made, as the first encryption would
  EXPECT_EQ(why, "");
  EXPECT_EQ(fs::file_size(keyFile_), 32u);
}

// A disk that takes no more bytes when the key is made: a child process
// whose files may not grow stands for it.
TEST_F(PasswordTest, KeyThatCannotBeWrittenIsNotMade) {
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  pid_t const child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 0;
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    std::string why;
    bool const usable = setrlimit(RLIMIT_FSIZE, &limit) == 0 && kjobs::PasswordKeyUsable(&why);
    std::string const report = (usable ? "usable" : "unusable: ") + why;
    ssize_t const written = write(channel[1], report.data(), report.size());
    _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  close(channel[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  close(channel[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
  EXPECT_EQ(report.rfind("unusable: cannot create the key file " + keyFile_.string() + ": ", 0),
            0u)
      << report;
  EXPECT_FALSE(fs::exists(keyFile_));
  EXPECT_EQ(std::distance(fs::directory_iterator(keyFile_.parent_path()),
                          fs::directory_iterator()),
            0)
      << "a temporary file was left behind";
}

}  // namespace
