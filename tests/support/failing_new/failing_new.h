// A global operator new that fails on demand, for the programs that test
// what the library does when memory runs out. failing_new.cpp replaces the
// global operators, so it goes into those programs alone (it sits outside
// the folder that tests/support gathers into its library).
//
// Once armed with n, every allocation from the n-th on fails (memory gone);
// armed once, only the n-th fails (memory short for a moment).
#ifndef KJOBS_TESTS_SUPPORT_FAILING_NEW_FAILING_NEW_H_
#define KJOBS_TESTS_SUPPORT_FAILING_NEW_FAILING_NEW_H_

namespace kjobs::test {

void Arm(long n);
void ArmOnce(long n);
void Disarm();

}  // namespace kjobs::test

#endif  // KJOBS_TESTS_SUPPORT_FAILING_NEW_FAILING_NEW_H_
