/*
 * Lets declarations state their lock rules for checking at compile time: a lock type is marked as
 * a capability, data names the lock that guards it, and functions name the locks they need, take
 * or drop. Every mark goes through one macro.
 */
#pragma once

// Clang's thread-safety analysis attributes (-Wthread-safety). Other compilers see nothing.
#if defined(__clang__)
#define Y_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define Y_THREAD_ANNOTATION(x)
#endif

#define Y_CAPABILITY(name) Y_THREAD_ANNOTATION(capability(name))
#define Y_SCOPED_CAPABILITY Y_THREAD_ANNOTATION(scoped_lockable)
#define Y_GUARDED_BY(x) Y_THREAD_ANNOTATION(guarded_by(x))
// Covers what the pointer points to; the pointer itself needs Y_GUARDED_BY.
#define Y_PT_GUARDED_BY(x) Y_THREAD_ANNOTATION(pt_guarded_by(x))
#define Y_REQUIRES(...) Y_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define Y_ACQUIRE(...) Y_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define Y_RELEASE(...) Y_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define Y_TRY_ACQUIRE(...) Y_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define Y_EXCLUDES(...) Y_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define Y_RETURN_CAPABILITY(x) Y_THREAD_ANNOTATION(lock_returned(x))
#define Y_NO_THREAD_SAFETY_ANALYSIS Y_THREAD_ANNOTATION(no_thread_safety_analysis)
