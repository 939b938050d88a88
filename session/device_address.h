// QDeviceAddress: the device or path that a session works on, and its text
// form, the value of the session key "Device".
//
// Items of the text are separated by "|"; the kind ends at the first ":" and
// selects one of two forms (compared case-sensitively, "ospath" first):
//   path form    "ospath...:" location "|" number "|" extra
//   device form  "device...:" number "|" location "|" extra
// Any other kind has no form: it is written as the kind and ":" alone and
// refused on reading. The number is unsigned decimal text, so none (-1) is
// written as 4294967295 and reads back as -1.
#ifndef KJOBS_SESSION_DEVICE_ADDRESS_H_
#define KJOBS_SESSION_DEVICE_ADDRESS_H_

#include <cstdint>

#include "outside/base_services.h"
#include "outside/export.h"

class KJOBS_EXPORT QDeviceAddress {
 public:
  // The number of an address that has none.
  static constexpr std::uint32_t kNoNumber = 0xFFFFFFFFu;

  QDeviceAddress();
  virtual ~QDeviceAddress();

  // Reads a device text into the members; 1 when it has one of the two
  // forms. Every text but the empty one sets all four items: those the text
  // does not give (it is refused, or the path form ends early) are empty, or
  // none for the number. The empty text is refused and changes nothing. In
  // the path form the number and the extra, each with its "|", may be
  // missing; in the device form an empty extra after its "|" is read as
  // empty, so every text Write gives reads back as written.
  int Parse(QString text);
  // *text := the device text of the members.
  void Write(QString* text) const;

  QString kind;                      // the text before ":"; selects the form
  QString location;                  // the path (path form) or the item after the number
  QString extra;                     // the last item
  std::uint32_t number = kNoNumber;  // the numeric item; kNoNumber for none
  int spareValue = 0;                // kept for hosts; nothing reads it
};

#endif  // KJOBS_SESSION_DEVICE_ADDRESS_H_
