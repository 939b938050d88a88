// The sessions that the benchmarks store, load and list: a session with
// its four option sets, filled as a host fills one, and an empty one with
// the same option sets to load into.
#ifndef KJOBS_BENCH_SESSION_FILL_H_
#define KJOBS_BENCH_SESSION_FILL_H_

#include <cstdint>
#include <cstdio>

#include "options/nme_options_qfs.h"
#include "options/sme_options_0001.h"
#include "options/sme_options_0002.h"
#include "options/sme_options_generic.h"
#include "outside/base_services.h"
#include "session/session.h"

namespace kjobs_bench {

inline QString SessionName(char const* stem, long n) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %05ld", stem, n);
  return QString(text);
}

// A session with its four option sets, filled as a host fills one.
struct BenchSession {
  BenchSession(QProfile* profile, SessionType type, QString const& name, long n)
      : session(profile, nullptr) {
    session.options.AddItem(&generic);
    session.options.AddItem(&media);
    session.options.AddItem(&setName);
    session.options.AddItem(&restore);
    session.New(type);
    session.ChangeName(name.Text());
    session.device.kind = "device";
    session.device.number = static_cast<std::uint32_t>(n % 4);
    session.device.location = "Tape drive in the server room";
    session.device.extra = "LTO";
    session.backupType = n % 3;
    session.rotationFamily = "Weekly rotation";
    session.rotationSet = "Monday";
    session.reportFlags = 0x13;
    session.smeId = 0x1001;
    session.unattendedFlag = 1;
    generic.overwriteMediaName = "Sales media";
    generic.verifyAfterBackup = 1;
    generic.compressorId = 0x12;
    media.setDescription = "Sales share, full";
    media.mediaDescription = "Weekly tapes";
    media.SetMediaPassword("tape secret");
    setName.setName = "Sales";
    setName.setDescription = "Sales share";
    restore.destinationPath = "/srv/restore/sales";
  }
  BenchSession(BenchSession const&) = delete;
  BenchSession& operator=(BenchSession const&) = delete;

  // Declared before the session, which unlinks them when it goes.
  QSMEOptionsGeneric generic;
  QSMEOptions0001 media;
  QSMEOptions0002 setName;
  QNMEOptionsQFS restore;
  QSession session;
};

// An empty session with the four option sets, to load into.
struct Loader {
  explicit Loader(QProfile* profile) : session(profile, nullptr) {
    session.options.AddItem(&generic);
    session.options.AddItem(&media);
    session.options.AddItem(&setName);
    session.options.AddItem(&restore);
  }
  QSMEOptionsGeneric generic;
  QSMEOptions0001 media;
  QSMEOptions0002 setName;
  QNMEOptionsQFS restore;
  QSession session;
};

}  // namespace kjobs_bench

#endif  // KJOBS_BENCH_SESSION_FILL_H_
