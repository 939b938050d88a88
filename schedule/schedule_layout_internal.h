// The fixed names of the stored schedule (the layout of schedule_editor.h),
// shared by the whole-schedule Load and Save and the one-event calls of
// stored_event.h. Internal to the library.
#ifndef KJOBS_SCHEDULE_SCHEDULE_LAYOUT_INTERNAL_H_
#define KJOBS_SCHEDULE_SCHEDULE_LAYOUT_INTERNAL_H_

namespace kjobs::detail {

inline constexpr char kScheduleSection[] = "Schedule";
inline constexpr char kActiveKey[] = "Active";
inline constexpr char kDescriptionKey[] = "Description";
inline constexpr char kRelationshipsList[] = "Relationships";
inline constexpr char kWhenList[] = "When";

}  // namespace kjobs::detail

#endif  // KJOBS_SCHEDULE_SCHEDULE_LAYOUT_INTERNAL_H_
