/* The C surface of liborvelle_core: one call entry, JSON in and out.
 *
 * - `function` names a core function, e.g. "api::storage::begin_session".
 * - `args_json` is a JSON array of its arguments in declaration order (without the event sink).
 * - `reply` is called exactly once, from a core thread: ok = 1 with the result as JSON
 *   ("null" for no result), or ok = 0 with the error's full report text.
 * - For a function whose last argument is an event sink, `on_event` receives each event as
 *   JSON and `on_end` is called once when the core drops the sink; otherwise pass NULL.
 *   Events may arrive before or after the reply.
 * - Texts handed to a callback are valid only during that callback.
 */
#ifndef ORVELLE_BRIDGE_H
#define ORVELLE_BRIDGE_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ORVELLE_BUILDING_CORE)
#define ORVELLE_API __attribute__((visibility("default")))
#else
#define ORVELLE_API
#endif

/* The interface hash this header was written for; a core whose
 * orvelle_core_interface_hash() differs must not be used. */
#define ORVELLE_CORE_INTERFACE_HASH "d414eff2cd55ec31"

typedef void (*orvelle_reply_fn)(void *user, int ok, const char *text);
typedef void (*orvelle_event_fn)(void *user, const char *json);
typedef void (*orvelle_end_fn)(void *user);

/* Constant text; changes whenever a function, an argument or a record changes. */
ORVELLE_API const char *orvelle_core_interface_hash(void);

/* The text the hash is computed from: one line per function with its argument and result
 * types. For diagnosing a hash mismatch. */
ORVELLE_API const char *orvelle_core_interface_description(void);

ORVELLE_API void orvelle_core_call(const char *function, const char *args_json,
                                   orvelle_reply_fn reply, void *reply_user,
                                   orvelle_event_fn on_event, orvelle_end_fn on_end,
                                   void *sink_user);

#ifdef __cplusplus
}
#endif

#endif /* ORVELLE_BRIDGE_H */
