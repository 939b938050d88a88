// The recording store: each call is written down as a line, checked against
// the injected faults, and forwarded to the inner store unless a fault takes it.
#include "tests/support/recording_profile.h"

#include <cstdio>
#include <utility>

namespace {

std::string Number(long value) {
  return std::to_string(value);
}
// The radix is an unsigned int, which converts equally well to long and to unsigned long, so
// passing it as it is would be ambiguous; callers cast it to pick this overload.
std::string Number(unsigned long value) {
  return std::to_string(value);
}

}  // namespace

RecordingProfile::RecordingProfile()
    : ForwardingProfile(nullptr), owned_(std::make_unique<QMemoryProfile>()) {
  // The base class is constructed before owned_, so it starts with a null target and gets the real
  // one here, once the memory store exists.
  SetTarget(owned_.get());
}

// owned_ stays empty, so destroying the recorder leaves inner alone.
RecordingProfile::RecordingProfile(QProfile* inner) : ForwardingProfile(inner) {}

RecordingProfile::~RecordingProfile() = default;

std::string RecordingProfile::Quote(std::string const& text) {
  std::string out = "\"";
  // The bytes are taken as unsigned: where char is signed, a byte such as 0xe9 would be negative,
  // pass for a control character and print as \xffffffe9 instead of \xe9.
  for (unsigned char c : text) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      // Doubling the backslash keeps lines unambiguous: a real TAB shows as \t, while a backslash
      // followed by the letter t shows as \\t.
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          // Room for the backslash, the x, two hex digits and the terminating zero; the byte 0x01
          // gives \x01.
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::vector<std::string> RecordingProfile::calls() const {
  std::vector<std::string> lines;
  lines.reserve(records_.size());
  for (Record const& r : records_) lines.push_back(r.line);
  return lines;
}

std::vector<std::string> RecordingProfile::calls(std::string const& op) const {
  std::vector<std::string> lines;
  for (Record const& r : records_) {
    if (r.op == op) lines.push_back(r.line);
  }
  return lines;
}

void RecordingProfile::AddFault(Fault fault) {
  // The count of matching calls starts at zero here, so calls made earlier do not count towards
  // nth. The order of adding matters too, as Begin tries the faults from first to last.
  faults_.push_back(PendingFault{std::move(fault)});
}

// Builds the record of one call, lets the first fault that is due claim it, and stores it in
// either case. On false the caller must forward the call and pass the result to End, since the
// stored status is still the default 0.
bool RecordingProfile::Begin(std::string op, std::string args, std::string const& section,
                             std::string const& key, unsigned long context, unsigned long* status) {
  Record record;
  // The line is built before op is moved into the record; from then on the name must be read from
  // record.op.
  record.line = op + "(" + args + ")";
  record.op = std::move(op);
  record.section = section;
  record.key = key;
  record.context = context;
  for (PendingFault& pending : faults_) {
    Fault const& f = pending.fault;
    if (f.op != record.op || (!f.section.empty() && f.section != section) ||
        (!f.key.empty() && f.key != key))
      continue;
    // Counts matching calls, not only failed ones. With nth = 2 the first match brings seen to 1
    // and passes, the second brings it to 2 and fails, and the third passes again.
    ++pending.seen;
    if (f.nth == 0 || f.nth == pending.seen) {
      record.status = f.status;
      record.injected = true;
      // Faults further down the list do not count a call that an earlier one took. Two equal
      // faults with nth = 1 therefore fail two calls in a row: the second fault still has seen at
      // 0 after the first call.
      break;
    }
  }
  // Stored before the call is forwarded, so records_ keeps the order in which the calls were
  // begun. The local record is moved from here, which is why the lines below read records_.back().
  records_.push_back(std::move(record));
  if (records_.back().injected) {
    *status = records_.back().status;
    return true;
  }
  return false;
}

unsigned long RecordingProfile::End(unsigned long status) {
  // Fills in the record that Begin added last. This holds only while the forwarded call neither
  // records another call on this object nor clears the records.
  records_.back().status = status;
  return status;
}

// Each operation: record it, let a fault answer, or forward and note the status.
#define KJOBS_RECORD(op, args, section, key, context) \
  unsigned long injected = 0;                         \
  if (Begin(op, args, section, key, context, &injected)) return injected

unsigned long RecordingProfile::Flush() {
  // The macro returns from the method itself when a fault takes the call, so the forwarding line
  // is not reached. With section and key empty, only a fault that leaves both empty can match
  // Flush.
  KJOBS_RECORD("Flush", "", "", "", 0);
  return End(ForwardingProfile::Flush());
}

unsigned long RecordingProfile::GetContext(unsigned long* context) {
  // The context is an output here, so 0 is recorded in its place. An injected fault leaves
  // *context as the caller set it.
  KJOBS_RECORD("GetContext", "", "", "", 0);
  return End(ForwardingProfile::GetContext(context));
}

unsigned long RecordingProfile::LockSection(QString const& section, unsigned long context) {
  // The section is passed twice: quoted for the line, and raw for the record and for matching. A
  // fault's section must hold the real TAB, not the escaped form.
  KJOBS_RECORD("LockSection", Quote(section.Str()), section.Str(), "", context);
  return End(ForwardingProfile::LockSection(section, context));
}

unsigned long RecordingProfile::UnlockSection(QString const& section, QProfileTime* stamp,
                                              unsigned long context) {
  KJOBS_RECORD("UnlockSection", Quote(section.Str()), section.Str(), "", context);
  return End(ForwardingProfile::UnlockSection(section, stamp, context));
}

unsigned long RecordingProfile::SectionExists(QString const& section, int* exists,
                                              unsigned long context) {
  KJOBS_RECORD("SectionExists", Quote(section.Str()), section.Str(), "", context);
  return End(ForwardingProfile::SectionExists(section, exists, context));
}

unsigned long RecordingProfile::PutString(QString const& section, QString const& key,
                                          QString const& value, unsigned long context) {
  // The value goes into the line only; faults can pick a call by section and key but not by what
  // is written.
  KJOBS_RECORD("PutString",
               Quote(section.Str()) + ", " + Quote(key.Str()) + ", " + Quote(value.Str()),
               section.Str(), key.Str(), context);
  return End(ForwardingProfile::PutString(section, key, value, context));
}

unsigned long RecordingProfile::GetString(QString const& section, QString const& key,
                                          QString* value, unsigned long context) {
  KJOBS_RECORD("GetString", Quote(section.Str()) + ", " + Quote(key.Str()), section.Str(),
               key.Str(), context);
  return End(ForwardingProfile::GetString(section, key, value, context));
}

unsigned long RecordingProfile::PutLong(QString const& section, QString const& key, long value,
                                        unsigned int radix, unsigned long context) {
  // The value is shown in decimal whatever the radix: 255 with radix 16 ends the line with 255,
  // 16.
  KJOBS_RECORD("PutLong",
               Quote(section.Str()) + ", " + Quote(key.Str()) + ", " + Number(value) + ", " +
                   Number(static_cast<unsigned long>(radix)),
               section.Str(), key.Str(), context);
  return End(ForwardingProfile::PutLong(section, key, value, radix, context));
}

unsigned long RecordingProfile::GetLong(QString const& section, QString const& key, long* value,
                                        unsigned int radix, unsigned long context) {
  KJOBS_RECORD("GetLong",
               Quote(section.Str()) + ", " + Quote(key.Str()) + ", " +
                   Number(static_cast<unsigned long>(radix)),
               section.Str(), key.Str(), context);
  return End(ForwardingProfile::GetLong(section, key, value, radix, context));
}

unsigned long RecordingProfile::GetUShort(QString const& section, QString const& key,
                                          unsigned short* value, unsigned int radix,
                                          unsigned long context) {
  // Recorded under its own name, so a fault set for GetLong does not take this call.
  KJOBS_RECORD("GetUShort",
               Quote(section.Str()) + ", " + Quote(key.Str()) + ", " +
                   Number(static_cast<unsigned long>(radix)),
               section.Str(), key.Str(), context);
  return End(ForwardingProfile::GetUShort(section, key, value, radix, context));
}

unsigned long RecordingProfile::GetBool(QString const& section, QString const& key, int* value,
                                        unsigned long context) {
  KJOBS_RECORD("GetBool", Quote(section.Str()) + ", " + Quote(key.Str()), section.Str(), key.Str(),
               context);
  return End(ForwardingProfile::GetBool(section, key, value, context));
}

unsigned long RecordingProfile::GetFirstSection(QString const& prefix, QString* name,
                                                unsigned long* cursor, unsigned long context) {
  // The prefix takes the place of the section, so a fault can be limited to the listing of one
  // parent.
  KJOBS_RECORD("GetFirstSection", Quote(prefix.Str()), prefix.Str(), "", context);
  return End(ForwardingProfile::GetFirstSection(prefix, name, cursor, context));
}

unsigned long RecordingProfile::GetNextSection(QString* name, unsigned long* cursor,
                                               unsigned long context) {
  // No section is passed in, so a fault that names one never matches here; nth is the way to pick
  // a single step of a listing.
  KJOBS_RECORD("GetNextSection", "", "", "", context);
  return End(ForwardingProfile::GetNextSection(name, cursor, context));
}

unsigned long RecordingProfile::PutFirstListValue(QString const& section, QString const& value,
                                                  unsigned long context) {
  // The key is recorded as empty, so a fault that names a key never matches a list call.
  KJOBS_RECORD("PutFirstListValue", Quote(section.Str()) + ", " + Quote(value.Str()), section.Str(),
               "", context);
  return End(ForwardingProfile::PutFirstListValue(section, value, context));
}

unsigned long RecordingProfile::PutNextListValue(QString const& section, QString const& value,
                                                 unsigned long context) {
  KJOBS_RECORD("PutNextListValue", Quote(section.Str()) + ", " + Quote(value.Str()), section.Str(),
               "", context);
  return End(ForwardingProfile::PutNextListValue(section, value, context));
}

unsigned long RecordingProfile::GetFirstListValue(QString const& section, QString* value,
                                                  unsigned long* cursor, unsigned long context) {
  KJOBS_RECORD("GetFirstListValue", Quote(section.Str()), section.Str(), "", context);
  return End(ForwardingProfile::GetFirstListValue(section, value, cursor, context));
}

unsigned long RecordingProfile::GetNextListValue(QString* value, unsigned long* cursor,
                                                 unsigned long context) {
  // Matched by operation and count alone. A fault with nth = 2 lets the second value of a list be
  // read and fails the read of the third, as the first came from GetFirstListValue.
  KJOBS_RECORD("GetNextListValue", "", "", "", context);
  return End(ForwardingProfile::GetNextListValue(value, cursor, context));
}

unsigned long RecordingProfile::DeleteSection(QString const& section, unsigned long context) {
  KJOBS_RECORD("DeleteSection", Quote(section.Str()), section.Str(), "", context);
  return End(ForwardingProfile::DeleteSection(section, context));
}

unsigned long RecordingProfile::RenameSection(QString const& oldSection, QString const& newSection,
                                              unsigned long context) {
  // Only the old name is kept as the section and matched by faults; the new name can be seen in
  // the line alone.
  KJOBS_RECORD("RenameSection", Quote(oldSection.Str()) + ", " + Quote(newSection.Str()),
               oldSection.Str(), "", context);
  return End(ForwardingProfile::RenameSection(oldSection, newSection, context));
}

unsigned long RecordingProfile::DeleteKey(QString const& section, QString const& key,
                                          unsigned long context) {
  // Section and key are both recorded, so a fault can fail the removal of one key and let the
  // others through.
  KJOBS_RECORD("DeleteKey", Quote(section.Str()) + ", " + Quote(key.Str()), section.Str(),
               key.Str(), context);
  return End(ForwardingProfile::DeleteKey(section, key, context));
}
