#pragma once

#include <QtGlobal>

// The two ways a check reports, both through Qt message logging in the category "default" (the
// unqualified qCritical/qFatal), so the installed message handler sees them like every other
// message of the system. Messages use printf placeholders and end in a line feed.
//
// VEMAR_CHECK / VEMAR_CHECK_RETURN: "bug but recoverable". Use them where the caller has a
// failure path to take: bad outside input (a document, a message, a profile) and requests the
// operation can refuse without leaving anything half-changed. The message is critical, then the
// enclosing function returns false (or the given value, e.g. nullptr or an invalid object).
//
// VEMAR_CHECK_FATAL / VEMAR_FATAL: "abort". Only for a broken contract between our own modules
// where carrying on would corrupt data or memory (an impossible enumerator, a failed write to the
// swap file). The message is fatal and the process ends through the message handler. Never use
// them for anything that outside input can reach.

#define VEMAR_CHECK(condition, ...)                                                                                    \
    do {                                                                                                               \
        if (Q_UNLIKELY(!(condition))) {                                                                                \
            qCritical(__VA_ARGS__);                                                                                    \
            return false;                                                                                              \
        }                                                                                                              \
    } while (false)

#define VEMAR_CHECK_RETURN(condition, value, ...)                                                                      \
    do {                                                                                                               \
        if (Q_UNLIKELY(!(condition))) {                                                                                \
            qCritical(__VA_ARGS__);                                                                                    \
            return value;                                                                                              \
        }                                                                                                              \
    } while (false)

#define VEMAR_CHECK_FATAL(condition, ...)                                                                              \
    do {                                                                                                               \
        if (Q_UNLIKELY(!(condition)))                                                                                  \
            qFatal(__VA_ARGS__);                                                                                       \
    } while (false)

#define VEMAR_FATAL(...) qFatal(__VA_ARGS__)
