// The keys of vesp's JSON statistics that vesp-check's --sent reads back: the writer and the
// reader both take them from here.
#pragma once

namespace vesp {

constexpr char kRunIdKey[] = "run_id";
constexpr char kFirstSequenceKey[] = "first_sequence";
constexpr char kLastSequenceKey[] = "last_sequence";

}  // namespace vesp
