// The intrusive doubly linked list. Elements carry their own links, so
// adding and removing never allocates.
#include "outside/base_services.h"

QListElement::~QListElement() = default;

QObjectList::QObjectList() = default;

QObjectList::QObjectList(int ownsElements) : ownsElements_(ownsElements) {}

QObjectList::~QObjectList() {
  Empty();
}

void QObjectList::AddItem(QListElement* element) {
  if (element == nullptr) return;
  element->next_ = nullptr;
  element->previous_ = last_;
  if (last_ != nullptr) {
    last_->next_ = element;
  } else {
    first_ = element;
  }
  last_ = element;
  ++count_;
}

void QObjectList::RemoveItem(QListElement* element) {
  if (element == nullptr) return;
  // An element without a neighbour on one side must be this list's end on
  // that side; otherwise it is in no list (or another one) and is left alone
  // rather than corrupting first_ or last_.
  if (element->previous_ == nullptr && first_ != element) return;
  if (element->next_ == nullptr && last_ != element) return;
  if (element->previous_ != nullptr) {
    element->previous_->next_ = element->next_;
  } else {
    first_ = element->next_;
  }
  if (element->next_ != nullptr) {
    element->next_->previous_ = element->previous_;
  } else {
    last_ = element->previous_;
  }
  element->next_ = nullptr;
  element->previous_ = nullptr;
  --count_;
}

QListElement* QObjectList::FindItem(QListElement* element) const {
  for (QListElement* e = first_; e != nullptr; e = e->next_) {
    if (e == element) return e;
  }
  return nullptr;
}

void QObjectList::Empty() {
  QListElement* e = first_;
  first_ = nullptr;
  last_ = nullptr;
  count_ = 0;
  while (e != nullptr) {
    QListElement* const next = e->next_;
    e->next_ = nullptr;
    e->previous_ = nullptr;
    if (ownsElements_) delete e;
    e = next;
  }
}
