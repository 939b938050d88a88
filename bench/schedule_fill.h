// The schedule that the benchmarks store, load and measure: events with a
// description of the length hosts give, two triggers of different rules and,
// when asked, one relationship each.
#ifndef KJOBS_BENCH_SCHEDULE_FILL_H_
#define KJOBS_BENCH_SCHEDULE_FILL_H_

#include <cstdio>

#include "outside/base_services.h"
#include "schedule/event_trigger.h"
#include "schedule/schedule_editor.h"
#include "schedule/scheduled_event_info.h"
#include "schedule/session_relationship.h"

namespace kjobs_bench {

inline QTime TimeOfDay(long hours, long minutes) {
  QTime time;
  time.SetTime(hours, minutes, 0, 0);
  return time;
}

inline QString EventDescription(long n) {
  char text[64];
  std::snprintf(text, sizeof text, "Nightly backup of the sales share %06ld", n);
  return QString(text);
}

// Appends n events to editor.
inline void FillSchedule(QScheduleEditor& editor, long n, bool withRelationship) {
  for (long i = 0; i < n; ++i) {
    QScheduledEventInfo info;
    info.description = EventDescription(i);
    void* handle = nullptr;
    editor.CreateEvent(&handle, info);
    QEventTrigger daily;
    daily.SetDaily(TimeOfDay(18 + i % 6, i % 60));
    editor.CreateTrigger(handle, &daily);
    QEventTrigger monthly;
    monthly.SetMonthly(5, 1ul << (i % 7), TimeOfDay(i % 24, 0));
    editor.CreateTrigger(handle, &monthly);
    if (withRelationship) {
      char name[64];
      std::snprintf(name, sizeof name, "Sales share %05ld", i % 1000);
      QSessionRelationship relationship;
      relationship.Set(name);
      editor.CreateRelationship(handle, &relationship);
    }
  }
}

// The number of events an editor holds.
inline long CountEvents(QScheduleEditor& editor) {
  long count = 0;
  void* handle = nullptr;
  for (unsigned long status = editor.GetFirstEvent(&handle); status == 0;
       status = editor.GetNextEvent(&handle)) {
    ++count;
  }
  return count;
}

}  // namespace kjobs_bench

#endif  // KJOBS_BENCH_SCHEDULE_FILL_H_
