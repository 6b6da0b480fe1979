// The count of changes of the circuits' instance lists.
#pragma once

// Counts the changes of which instances hang on the circuits' model lists (an
// instance made, linked or unlinked, a circuit's anchors built or freed): the
// analyses' walks over the kinds that have instances read their list again
// when it moved. It only grows, so a list read before never looks current.
extern unsigned long long gInstanceSetEpoch;
inline void note_instance_set_change() { ++gInstanceSetEpoch; }
