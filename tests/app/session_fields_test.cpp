// The field table: every settable field takes a value of its kind, sets it
// in every place the name stands and reads it back; values of other forms
// are refused.
#include <gtest/gtest.h>

#include "app/session_fields.h"
#include "stores/memory_profile.h"

namespace kjobs {
namespace {

// A value each kind takes, and the number or text it reads back as.
struct KindValue {
  // A kind reads back through either number or text, and the other stays 0 or empty. Both are
  // compared, so a value that lands in the wrong one is noticed.
  FieldKind kind;
  char const* typed;
  long long number;
  char const* text;
};
// Several values sit on the limit of their kind: the lowest 32-bit integer, the highest 16-bit
// one, and 0xffffffff, which must read as 4294967295 and not as -1. A settable field of a kind
// without a row here fails the test, so a new kind needs a row.
KindValue const kValues[] = {
    {FieldKind::kText, "a text", 0, "a text"},
    {FieldKind::kFlag, "YES", 1, ""},
    {FieldKind::kTriState, "prompt", 2, ""},
    {FieldKind::kInt32, "-2147483648", -2147483648LL, ""},
    {FieldKind::kHex16, "0xBEEF", 0xBEEF, ""},
    {FieldKind::kDec16, "65535", 65535, ""},
    {FieldKind::kHex32, "0xffffffff", 0xFFFFFFFFLL, ""},
    {FieldKind::kOperation, "Compare", 2, ""},
    {FieldKind::kDevice, "ospath:/srv", 0, "ospath:/srv"},
};

TEST(SessionFieldsTest, EverySettableFieldIsReadBackFromEveryPlace) {
  std::vector<std::string> const names = SettableFieldNames();
  ASSERT_FALSE(names.empty());
  for (std::string const& name : names) {
    SCOPED_TRACE(name);
    std::optional<FieldInfo> const field = FindField(name);
    ASSERT_TRUE(field);
    ASSERT_TRUE(field->settable);
    KindValue const* value = nullptr;
    for (KindValue const& one : kValues) {
      if (one.kind == field->kind) value = &one;
    }
    ASSERT_NE(value, nullptr);
    FieldEdit edit;
    edit.field = name;
    ASSERT_TRUE(ParseFieldValue(field->kind, value->typed, &edit));
    // Each field gets an empty store and a new bundle, so no value set for an earlier field can be
    // read back.
    QMemoryProfile store;
    SessionBundle bundle(&store);
    ApplyFieldEdit(edit, &bundle);
    int places = 0;
    for (FieldGroupInfo const& group : FieldGroups()) {
      for (FieldValue const& read : ReadGroup(group.group, bundle)) {
        if (read.name != name) continue;
        ++places;
        EXPECT_EQ(read.kind, field->kind);
        EXPECT_EQ(read.number, value->number);
        EXPECT_EQ(read.text, value->text);
      }
    }
    // Without this count a field that no group reads would pass, since the comparisons above would
    // not run at all.
    EXPECT_GE(places, 1);
  }
}

TEST(SessionFieldsTest, ANameOfSeveralPlacesIsSetInAll) {
  FieldEdit edit;
  edit.field = "set-description";
  ASSERT_TRUE(ParseFieldValue(FieldKind::kText, "shared", &edit));
  QMemoryProfile store;
  SessionBundle bundle(&store);
  ApplyFieldEdit(edit, &bundle);
  EXPECT_EQ(bundle.media.setDescription.Str(), "shared");
  EXPECT_EQ(bundle.set.setDescription.Str(), "shared");
  // The edit is used again without parsing. It still carries the text "shared", but for this field
  // the number is what counts.
  edit.field = "compressor-id";
  edit.number = 7;
  ApplyFieldEdit(edit, &bundle);
  EXPECT_EQ(bundle.generic.compressorId, 7);
  EXPECT_EQ(bundle.media.compressorId, 7);
  EXPECT_EQ(bundle.set.compressorId, 7);
}

TEST(SessionFieldsTest, ValuesOfAnotherFormAreRefused) {
  struct Case {
    FieldKind kind;
    char const* typed;
  };
  // Some values are one past the limit, such as 2147483648 and 0x10000. Others have the wrong
  // form: a space in front, a minus sign on a hex kind, or hex digits for a decimal one.
  // kSecretSet does not take even "yes".
  Case const kCases[] = {
      {FieldKind::kFlag, "maybe"},       {FieldKind::kTriState, "yes please"},
      {FieldKind::kInt32, "2147483648"}, {FieldKind::kInt32, " 1"},
      {FieldKind::kHex16, "0x10000"},    {FieldKind::kHex16, "0x-1"},
      {FieldKind::kDec16, "0x10"},       {FieldKind::kHex32, "-1"},
      {FieldKind::kOperation, "copy"},   {FieldKind::kDevice, "nowhere"},
      {FieldKind::kSecretSet, "yes"},
  };
  for (Case const& c : kCases) {
    FieldEdit edit;
    EXPECT_FALSE(ParseFieldValue(c.kind, c.typed, &edit)) << c.typed;
  }
  EXPECT_FALSE(FindField("no-such-field"));
  // The field is known to the table but cannot be set through it, unlike the unknown name above,
  // which is not found at all.
  std::optional<FieldInfo> const secret = FindField("encryption-key-set");
  ASSERT_TRUE(secret);
  EXPECT_FALSE(secret->settable);
}

}  // namespace
}  // namespace kjobs
