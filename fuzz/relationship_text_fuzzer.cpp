// The relationship text form: any text read with QSessionRelationship::Set,
// given back verbatim, its values taken by the first "<", "-" and ">" of the
// whole text, and copies. Then the values read (and numbers from the
// parameter bytes) set through the typed Set: the text that Get writes must
// read back to the same values wherever the written form can carry them.
//
// Input: the text, a NUL, then two 8-byte numbers for the typed Set.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "outside/base_services.h"
#include "schedule/session_relationship.h"

namespace {

using fuzz::Check;
using fuzz::Shown;

struct Values {
  int valid = 0;
  QString first;
  unsigned long firstNumber = 0;
  QString second;
  unsigned long secondNumber = 0;

  bool operator==(Values const& o) const {
    return valid == o.valid && first == o.first && firstNumber == o.firstNumber &&
           second == o.second && secondNumber == o.secondNumber;
  }
};

Values ValuesOf(QSessionRelationship const& relationship) {
  Values values;
  values.valid =
      relationship.Get(&values.first, &values.firstNumber, &values.second, &values.secondNumber);
  return values;
}

std::string Describe(Values const& v) {
  return "valid " + std::to_string(v.valid) + " first " + Shown(v.first.Str()) + " " +
         std::to_string(v.firstNumber) + " second " + Shown(v.second.Str()) + " " +
         std::to_string(v.secondNumber);
}

bool HasMarker(QString const& name) {
  return name.Find('<') >= 0 || name.Find('-') >= 0 || name.Find('>') >= 0;
}

void CheckTextForm(std::string const& text) {
  QSessionRelationship relationship;
  int const valid = relationship.Set(text.c_str());
  Values const values = ValuesOf(relationship);
  std::string const detail = Shown(text) + ": " + Describe(values);
  Check(valid == values.valid, "Set returns the valid flag", detail);
  Check(valid == (values.first.IsEmpty() ? 0 : 1), "valid exactly with a first name", detail);

  // The first name is the text before the first "<" less the one character
  // in front of it (all of the text without a "<").
  std::size_t const open = text.find('<');
  std::string const expectedFirst =
      open == std::string::npos ? text : text.substr(0, open == 0 ? 0 : open - 1);
  Check(values.first == expectedFirst.c_str(), "the first name ends before the \"<\"", detail);
  bool const allMarkers = open != std::string::npos && text.find('-') != std::string::npos &&
                          text.find('>') != std::string::npos;
  if (!allMarkers) {
    Check(values.firstNumber == 1 && values.secondNumber == 1 && values.second.IsEmpty(),
          "without all three markers only the first name is read", detail);
  } else {
    std::size_t const close = text.find('>');
    std::string const expectedSecond = close + 2 < text.size() ? text.substr(close + 2) : "";
    Check(values.second == expectedSecond.c_str(), "the second name follows \"> \"", detail);
  }

  QString given = "untouched";
  Check(relationship.Get(&given) == valid, "Get(QString*) returns the valid flag", detail);
  Check(valid ? given == text.c_str() : given == "untouched",
        "a valid relationship gives back its text verbatim; an invalid one writes nothing",
        detail + " gave " + Shown(given.Str()));

  QSessionRelationship copied(relationship);
  QSessionRelationship assigned;
  assigned.Set("other <5-6> name");
  assigned = relationship;
  for (QSessionRelationship* copy : {&copied, &assigned}) {
    QString copyText = "untouched";
    Check(ValuesOf(*copy) == values && copy->Get(&copyText) == valid &&
              copyText == given.Str().c_str() &&
              copy->GetEditorLink() == relationship.GetEditorLink() && copy->Next() == nullptr,
          "a copy holds the same values, text form and link", detail);
  }
}

// The written text of the values, read back into a new relationship.
void CheckRoundTrip(Values const& set, std::string const& origin) {
  QSessionRelationship typed;
  int const valid =
      typed.Set(set.first.Text(), set.firstNumber, set.second.Text(), set.secondNumber);
  std::string const detail = origin + ": set " + Describe(set);
  Check(valid == (set.first.IsEmpty() ? 0 : 1), "the typed Set is valid with a first name", detail);
  QString written = "untouched";
  if (!typed.Get(&written)) {
    Check(written == "untouched", "an invalid relationship gives out no text", detail);
    return;
  }
  QSessionRelationship read;
  read.Set(written.Text());
  Values const got = ValuesOf(read);
  std::string const roundTrip =
      detail + "; wrote " + Shown(written.Str()) + ", read " + Describe(got);
  if (set.second.IsEmpty()) {
    // Only the first name is written: the numbers are not carried.
    Check(written == set.first, "a relationship without a second name writes its first name",
          roundTrip);
    if (set.first.Find('<') < 0) {
      Check(got.first == set.first && got.firstNumber == 1 && got.second.IsEmpty() &&
                got.secondNumber == 1,
            "a first name alone reads back whole", roundTrip);
    }
    return;
  }
  if (!HasMarker(set.first)) {
    Values expected = set;
    expected.valid = 1;
    Check(got == expected, "a written text reads back to the same values", roundTrip);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  fuzz::Input input = fuzz::Split(data, size);
  CheckTextForm(input.text);

  QSessionRelationship relationship;
  relationship.Set(input.text.c_str());
  Values values = ValuesOf(relationship);
  CheckRoundTrip(values, "values read from " + Shown(input.text));
  if (input.parameters.Left() > 0) {
    values.firstNumber = input.parameters.U64();
    values.secondNumber = input.parameters.U64();
    CheckRoundTrip(values, "numbers from the parameters");
  }
  return 0;
}
