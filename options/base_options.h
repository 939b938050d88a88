// QBaseOptions: the base of every engine option set that a session carries.
// A set keeps its keys in its own drop-in section below the session's
// section; the session forwards New, Load, Save and the modified-state
// queries to each attached set, in list order.
#ifndef KJOBS_OPTIONS_BASE_OPTIONS_H_
#define KJOBS_OPTIONS_BASE_OPTIONS_H_

#include "outside/base_services.h"
#include "outside/export.h"
#include "outside/profile_store.h"

class KJOBS_EXPORT QBaseOptions : public QListElement {
 public:
  ~QBaseOptions() override;

  // Every field to its default; touches no profile.
  virtual void New() = 0;
  // name is the session's name, not a section name. 1; the library's sets
  // give 0 when memory ran out, with the set left modified. The session does
  // not examine the result (it asks Unfinished).
  virtual int Load(QProfile* profile, unsigned long context, QString const& name) = 0;
  // Writes every key; a non-zero clear clears the modified state. 1; the
  // library's sets give 0 (nothing written, modified state kept) when
  // CanSave() is 0, and 0 too when memory ran out, with the modified state
  // kept. The session does not examine the result (it asks Unfinished).
  virtual int Save(QProfile* profile, unsigned long context, QString const& name,
                   int clear) = 0;
  // Non-zero while the set holds changes not yet saved.
  virtual int IsModified() const = 0;
  virtual void ClearModified() = 0;
  // Whether Save can store every field as held now. A set that keeps a
  // secret through the password transform cannot while this machine has no
  // usable key for it; its Save would then return 0 and write nothing. The
  // session asks every set before it writes anything. Non-zero by default,
  // for sets without secrets. After the members that hosts' sets were
  // built against in the virtual table.
  virtual int CanSave() const;
  // Whether the last Load or Save of this set stopped before its end (the
  // library's sets: memory ran out, or a secret could not be stored after
  // all), leaving the set modified. The session asks it after each set's
  // Load and Save, so that what a host's set returns from them changes
  // nothing. 0 for a set that never says otherwise. Last in the virtual
  // table.
  virtual int Unfinished() const;

 protected:
  // For the library's own sets: how their last Load or Save ended, from
  // its result (0: stopped before its end); gives the result back.
  int Finished(int result) {
    unfinished_ = result == 0 ? 1 : 0;
    return result;
  }

 private:
  int unfinished_ = 0;
};

#endif  // KJOBS_OPTIONS_BASE_OPTIONS_H_
