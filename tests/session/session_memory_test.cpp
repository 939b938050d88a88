// The session and its option sets when memory runs out: Load, Save and
// SaveAs of a session and Load and Save of an option set report failure
// through their results instead of throwing through the exported API; a save
// releases the section lock it took; nothing leaks (the asan build checks).
//
// This program has the global operator new of failing_new.h. Each case runs
// an operation with allocation n = 0, 1, 2, ... made to fail, until it has
// memory enough to succeed: armed, every allocation from the n-th on fails;
// armed once, only the n-th does.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "options/nme_options_qfs.h"
#include "options/sme_options_0001.h"
#include "session/session.h"
#include "stores/memory_profile.h"
#include "tests/support/failing_new/failing_new.h"

namespace {

// Texts too long to sit inside a string object, so that copying them needs
// memory.
std::string const kName = "The weekly session of the accounts department";
std::string const kNewName = "The restore of the accounts department, renamed";
std::string const kLong(120, 'x');

// A session with two option sets over a store, every text long.
struct Job {
  QMemoryProfile* profile;
  QNMEOptionsQFS restore;
  QSMEOptions0001 backup;
  QSession session;  // after the sets: unlinks them as it goes
  // The names the calls under test take, made while there is memory.
  QString const name{kName.c_str()};
  QString const newName{kNewName.c_str()};

  explicit Job(QMemoryProfile* store) : profile(store), session(store, nullptr) {
    session.options.AddItem(&restore);
    session.options.AddItem(&backup);
  }
  void Fill() {
    session.ChangeName(kName.c_str());
    session.device.kind = "ospath";
    session.device.location = ("/srv/" + kLong).c_str();
    session.device.extra = kLong.c_str();
    session.device.number = 7;
    session.rotationFamily = ("family " + kLong).c_str();
    session.rotationSet = ("set " + kLong).c_str();
    session.reportFlags = 0x1234;
    restore.destinationPath = ("/restore/" + kLong).c_str();
    restore.overwriteFiles = 2;
    backup.setDescription = ("description " + kLong).c_str();
    backup.overwriteMediaName = ("media " + kLong).c_str();
    backup.verifyAfterBackup = 1;
  }
  // What the session and its sets hold that a save stores.
  std::string Contents() {
    QString device;
    session.device.Write(&device);
    return session.name.Str() + "|" + device.Str() + "|" + session.operationText.Str() + "|" +
           session.rotationFamily.Str() + "|" + session.rotationSet.Str() + "|" +
           std::to_string(session.reportFlags) + "|" + restore.destinationPath.Str() + "|" +
           std::to_string(restore.overwriteFiles) + "|" + backup.setDescription.Str() + "|" +
           backup.overwriteMediaName.Str() + "|" + std::to_string(backup.verifyAfterBackup);
  }
};

// What the store holds under name, read by a fresh session with memory.
std::string StoredContents(QMemoryProfile* profile, std::string const& name) {
  Job reader(profile);
  if (reader.session.Load(name.c_str(), nullptr) != 1) return "<not stored>";
  return reader.Contents();
}

// Whether another context can take the lock of the session named name, so
// that no save left it held.
bool SectionFree(QMemoryProfile* profile, std::string const& name) {
  unsigned long other = 0;
  if (profile->GetContext(&other) != kProfileOk) return false;
  QString const section = ("Session\t" + name).c_str();
  if (profile->LockSection(section, other) != kProfileOk) return false;
  QProfileTime stamp;
  return profile->UnlockSection(section, &stamp, other) == kProfileOk;
}

// One operation over a fresh store: prepare fills it (with memory), run is
// the call under test, check judges its result (with memory again) and
// returns whether the run succeeded.
struct Case {
  char const* what;
  void (*prepare)(Job&);
  int (*run)(Job&);
  bool (*check)(Job&, int result);
};

void Saved(Job& job) {
  job.Fill();
  ASSERT_EQ(job.session.Save(1), 1);
}

// Set by UntilEnoughMemory: whether only one allocation failed. A store
// call that then ran short reports kProfileNoResources, which a save does
// not examine, so only with memory gone is a reported success checked
// against what the store holds.
bool oneFailed = false;

// A save that reports failure leaves the session modified; one that reports
// success stored all of it. Either way the section is free again: at once
// when memory came back after the one failure; with memory gone the store
// may refuse the release too, and the session then still holds the lock
// (lockedFlag) until UnlockSession, with memory, releases it.
bool CheckSave(Job& job, int result, std::string const& name) {
  if (oneFailed || job.session.lockedFlag == 0) {
    EXPECT_EQ(job.session.lockedFlag, 0);
  } else {
    EXPECT_FALSE(SectionFree(job.profile, name));
    EXPECT_EQ(job.session.UnlockSession(), 1);
  }
  EXPECT_TRUE(SectionFree(job.profile, name));
  if (result == 0) {
    EXPECT_NE(job.session.IsModified(), 0);
    return false;
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(job.session.IsModified(), 0);
  if (!oneFailed) {
    EXPECT_EQ(StoredContents(job.profile, name), job.Contents());
  }
  return true;
}

Case const kCases[] = {
    {"session Load", Saved,
     [](Job& job) { return job.session.Load(job.name, nullptr); },
     [](Job& job, int result) {
       if (result == 0) return false;
       EXPECT_EQ(result, 1);
       return oneFailed || StoredContents(job.profile, kName) == job.Contents();
     }},
    {"session Save", [](Job& job) { job.Fill(); },
     [](Job& job) { return job.session.Save(1); },
     [](Job& job, int result) { return CheckSave(job, result, kName); }},
    {"session Save holding its lock",
     [](Job& job) {
       job.Fill();
       ASSERT_EQ(job.session.LockSession(), 1);
     },
     [](Job& job) { return job.session.Save(1); },
     [](Job& job, int result) {
       // The lock the host took stays held until it releases it.
       EXPECT_EQ(job.session.lockedFlag, 1);
       EXPECT_FALSE(SectionFree(job.profile, kName));
       EXPECT_EQ(job.session.UnlockSession(), 1);
       return CheckSave(job, result, kName);
     }},
    {"session SaveAs",
     [](Job& job) {
       Saved(job);
       job.session.SetBackupType(1, CatalogNodeHandle());  // modified again
     },
     [](Job& job) { return job.session.SaveAs(job.newName, kRestoreSession); },
     [](Job& job, int result) {
       EXPECT_TRUE(SectionFree(job.profile, kName));
       if (result != 0) {
         EXPECT_EQ(job.session.sessionType, kRestoreSession);
       }
       return CheckSave(job, result, kNewName);
     }},
    {"option set Load", Saved,
     [](Job& job) {
       job.backup.New();
       return job.backup.Load(job.profile, job.session.context, job.name);
     },
     [](Job& job, int result) {
       if (result == 0) {
         EXPECT_NE(job.backup.IsModified(), 0);
         return false;
       }
       EXPECT_EQ(job.backup.IsModified(), 0);
       return oneFailed ||
              ((job.backup.setDescription == ("description " + kLong).c_str()) != 0 &&
               (job.backup.overwriteMediaName == ("media " + kLong).c_str()) != 0);
     }},
    {"option set Save", [](Job& job) { job.Fill(); },
     [](Job& job) { return job.restore.Save(job.profile, job.session.context, job.name, 1); },
     [](Job& job, int result) {
       if (result == 0) {
         EXPECT_NE(job.restore.IsModified(), 0);
         return false;
       }
       QNMEOptionsQFS reader;
       EXPECT_EQ(reader.Load(job.profile, job.session.context, kName.c_str()), 1);
       return oneFailed || reader.destinationPath == job.restore.destinationPath;
     }},
};

void UntilEnoughMemory(Case const& c, bool once) {
  SCOPED_TRACE(std::string(c.what) + (once ? ", one allocation fails" : ", memory gone"));
  oneFailed = once;
  for (long n = 0; n < 100000; ++n) {
    SCOPED_TRACE("from allocation " + std::to_string(n));
    QMemoryProfile profile;
    auto job = std::make_unique<Job>(&profile);
    c.prepare(*job);
    if (::testing::Test::HasFatalFailure()) return;
    bool threw = false;
    int result = -1;
    if (once) {
      kjobs::test::ArmOnce(n);
    } else {
      kjobs::test::Arm(n);
    }
    try {
      result = c.run(*job);
    } catch (...) {
      threw = true;
    }
    kjobs::test::Disarm();
    ASSERT_FALSE(threw) << "an exception escaped";
    if (c.check(*job, result)) {
      EXPECT_GT(n, 0) << "the operation needed no memory: nothing was made to fail";
      return;
    }
    if (::testing::Test::HasFailure()) return;
  }
  ADD_FAILURE() << "never succeeded";
}

TEST(SessionMemory, EveryAllocationFailingIsReportedNotThrown) {
  for (Case const& c : kCases) UntilEnoughMemory(c, false);
}

TEST(SessionMemory, OneAllocationFailingIsReportedNotThrown) {
  for (Case const& c : kCases) UntilEnoughMemory(c, true);
}

}  // namespace
