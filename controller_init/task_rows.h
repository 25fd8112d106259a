// The rows of a task table as a range, for tools and tests that walk it: in
// order, each with its 1-based row number as reports name it, up to the row
// named "END_OF_TASK" (which the range leaves out and names as its end).
// The dispatcher (dispatch.cpp) stops at the same row. Header-only and
// host-side; the module itself does not read it, so it adds nothing to the
// image.
//
// A table that lies in an image rather than in this program (the image
// engine's identity-mapped memory) is read the same way: its rows have the
// same 12-byte layout, and a caller that cannot trust the table to end
// passes a check of each row's name pointer, so a table without its end row
// stops at the first name outside the image, or after kMaxTaskRows rows.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <string_view>

#include "controller_init/tasks.h"

// The name of the row that ends the table.
inline constexpr std::string_view kEndOfTaskName = "END_OF_TASK";
// Rows read before a walk gives up on a table without its end row.
inline constexpr int kMaxTaskRows = 64;

// One row and its 1-based number.
struct TaskRowView {
  int Number;
  DKelTask Row;
};

class TaskTableRows {
 public:
  // Whether a row's name can be read (for a table whose end is not assured).
  using NameCheck = std::function<bool(const CHAR8* Name)>;

  explicit TaskTableRows(const DKelTask* Table, NameCheck Readable = {}) : table_(Table), readable_(std::move(Readable)) {}

  class Iterator {
   public:
    using value_type = TaskRowView;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::input_iterator_tag;

    Iterator() = default;
    TaskRowView operator*() const { return {index_ + 1, row_}; }
    Iterator& operator++() {
      ++index_;
      Load();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(const Iterator& Other) const { return done_ == Other.done_ && (done_ || index_ == Other.index_); }

   private:
    friend class TaskTableRows;
    Iterator(const TaskTableRows* Rows) : rows_(Rows) { Load(); }
    void Load() {
      done_ = rows_ == nullptr || rows_->table_ == nullptr || index_ >= kMaxTaskRows;
      if (done_) return;
      // Copied out: a row in an image need not be aligned for this program.
      std::memcpy(&row_, rows_->table_ + index_, sizeof row_);
      done_ = row_.Name == nullptr || (rows_->readable_ && !rows_->readable_(row_.Name)) ||
              kEndOfTaskName == reinterpret_cast<const char*>(row_.Name);
    }

    const TaskTableRows* rows_ = nullptr;
    int index_ = 0;
    DKelTask row_{};
    bool done_ = true;
  };

  Iterator begin() const { return Iterator(this); }
  Iterator end() const { return Iterator(); }

  // The row after the last one the range gives: the end row when the table
  // has one; null when the walk stopped for another reason.
  const DKelTask* EndRow() const {
    int count = 0;
    for (Iterator it = begin(); it != end(); ++it) ++count;
    if (table_ == nullptr || count >= kMaxTaskRows) return nullptr;
    DKelTask row;
    std::memcpy(&row, table_ + count, sizeof row);
    if (row.Name == nullptr || (readable_ && !readable_(row.Name))) return nullptr;
    return kEndOfTaskName == reinterpret_cast<const char*>(row.Name) ? table_ + count : nullptr;
  }

 private:
  const DKelTask* table_;
  NameCheck readable_;
};

// The module's own table.
inline TaskTableRows DKelTaskRows() { return TaskTableRows(DKelTaskTable); }

// The module's row of a 1-based number; null for a number outside the table.
inline const DKelTask* DKelTaskRow(int Number) {
  for (const TaskRowView View : DKelTaskRows()) {
    if (View.Number == Number) return &DKelTaskTable[Number - 1];
  }
  return nullptr;
}
