/*
 * Counts live objects in one process-wide atomic. While a DeferredCounts lives on the thread, the
 * counts go instead into that object's thread-local sums, which reach the atomic only when it
 * ends.
 */
#include "qvcommdb/module.h"

#include <atomic>

#include "qvcommdb/tree_generation.h"

namespace qv::db {

namespace {
std::atomic<LONG> g_object_count{0};
thread_local LONG* t_pending_objects = nullptr;
}  // namespace

void ModuleAddRef() {
    if (LONG* pending = t_pending_objects)
        ++*pending;
    else
        g_object_count.fetch_add(1, std::memory_order_relaxed);
}
void ModuleRelease() {
    if (LONG* pending = t_pending_objects)
        --*pending;
    else
        g_object_count.fetch_sub(1, std::memory_order_acq_rel);
}
LONG ModuleObjectCount() { return g_object_count.load(std::memory_order_acquire); }

DeferredCounts::DeferredCounts() : outer_objects_(t_pending_objects), outer_tree_changes_(t_pending_tree_changes) {
    t_pending_objects = &objects_;
    t_pending_tree_changes = &tree_changes_;
}

// Restoring the outer pointers first sends the sums one level out. Nested scopes thus merge into
// the outermost, which alone touches the atomic, and skips it when its net count is zero.
DeferredCounts::~DeferredCounts() {
    t_pending_objects = outer_objects_;
    t_pending_tree_changes = outer_tree_changes_;
    if (outer_objects_)
        *outer_objects_ += objects_;
    else if (objects_ != 0)
        g_object_count.fetch_add(objects_, std::memory_order_acq_rel);
    if (tree_changes_ != 0) TreeChanged();
}

}  // namespace qv::db
