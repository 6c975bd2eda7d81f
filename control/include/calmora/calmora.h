/* calmora.h: the C interface of sync.ocx, the Calmora player control VideoCntl.
 *
 * For hosts in any language that can call C (C itself, Python's ctypes, ...). C99, no C++ types; the
 * C++ interface (calmora/sync.h) stays for C++ hosts. Every name here starts with calmora_ or
 * CALMORA_. Build with `pkg-config --cflags --libs calmora` (calmora.pc: no language flags).
 *
 * In short (headless, the host's own thread runs everything):
 *
 *     calmora_player *p = calmora_create_headless(CALMORA_CLOCK_REAL, NULL, NULL);
 *     calmora_set_resourcedir(p, "/srv/calmora");          (no trailing separator)
 *     calmora_set_asana_name(p, "Tadasana");
 *     calmora_file_open(p);
 *     for (;;) {
 *         const calmora_event *e;
 *         calmora_wait_event(p, -1, &e);                      (runs the player until it has an event)
 *         if (e->kind == CALMORA_EVENT_VIDEO_END) ...         (set the next name, calmora_file_open)
 *         if (e->kind == CALMORA_EVENT_IDLE) break;           (nothing will happen any more)
 *     }
 *     calmora_destroy(p);
 *
 * RUNTIMES. A player is created with the runtime its timers and pictures live in:
 *   - headless (calmora_create_headless): no window; the host drives the player's loop, either through
 *     calmora_wait_event, or from its own poll loop with calmora_get_timeout, calmora_dispatch and the
 *     descriptor of calmora_get_wakeup_fd. Real clock (real time) or virtual clock (time moves only
 *     while calmora_wait_event waits: an hour of lesson with the simulated engine takes seconds).
 *   - Qt (calmora_create_qt): the control's 352x288 surface is a QWidget placed in the host's parent
 *     widget; a QApplication must exist and the host runs Qt's event loop, which drives the player.
 *
 * THREADS. A player belongs to the thread that created it (the UI thread); every calmora_ function
 * taking a player must be called on that thread, otherwise it fails with CALMORA_ERROR_ARGUMENT (5)
 * and does nothing. calmora_version, calmora_client_api_version and calmora_error_text may be called
 * from any thread. Several players may live in one thread.
 *
 * RE-ENTRANCY. Two things inside the members may run the host's pending events (re-enter the host):
 *   - yields: the control lets pending events run while it starts media, in calmora_file_open,
 *     calmora_ppreview, calmora_preview (of an asana that previews as photos), calmora_init_audio and
 *     calmora_init_video (marked "yields" below): due timer ticks and, with the Qt runtime, the host's
 *     own queued Qt events (clicks, its timers) run inside them;
 *   - a modal message box: every member that sends media commands (all but the property functions)
 *     shows one when a command fails, and calmora_file_open for an unknown asana. The Qt runtime's box
 *     runs a nested event loop until it is dismissed; the headless runtime writes the text to standard
 *     error and processes pending events once.
 * A host event that runs inside such a call may call the player again, calmora_destroy included
 * (deferred, below); only the loop (calmora_wait_event, calmora_dispatch) may not be nested.
 *
 * EVENTS. What happens in a lesson is delivered as a calmora_event, in one of two ways per player:
 *   - queued (the default): calmora_wait_event returns them one by one, after the control's code has
 *     returned. Nothing runs inside the control, so the host may call anything when it handles one.
 *     This suits headless hosts and languages whose callbacks are costly or awkward (Python).
 *   - a callback (calmora_set_event_callback): each event is passed as it happens, from inside the
 *     control (a timer tick or a member call), exactly as the C++ site receives it. This suits hosts
 *     that run an event loop the player cannot wait in (Qt), and hosts that must act at the moment the
 *     asana ends. Inside the callback for CALMORA_EVENT_VIDEO_END the host may call every function
 *     (moving on to the next asana is what it is for). Inside the callback for any other event the
 *     control is in the middle of its work: only the calmora_get_* functions, calmora_last_error and
 *     calmora_destroy may be called; any other call fails with CALMORA_ERROR_ARGUMENT (5).
 * Both give the same events in the same order: those of the typed lesson events of sync.h, VideoEnd
 * last for each asana.
 *
 * LIFETIMES. Strings passed in are copied before the call returns. A calmora_event and the strings it
 * points to are owned by the player: a callback's event is valid until the callback returns; an event
 * from calmora_wait_event is valid until the next calmora_wait_event or calmora_destroy on that
 * player. calmora_last_error's text is valid until the next call on that player. Strings returned by
 * calmora_get_resourcedir and calmora_get_asana_name belong to the caller: free them with calmora_free.
 * The Qt parent widget must outlive the player, or the surface goes with it (the player then keeps
 * working without pictures).
 *
 * DESTROYING. calmora_destroy stops the control (closes its media) and frees the player. It is safe
 * anywhere on the player's thread, also inside an event callback or inside a host event that runs within
 * a member call (a yield, a message box): the player is then only marked, every later call on it fails
 * with CALMORA_ERROR_DESTROYED (3420) and delivers no events, and it is freed as soon as the library
 * has been left: when the outermost call into it returns or, inside a timer tick that Qt's loop runs,
 * on the loop's next pass. After that the handle is invalid.
 *
 * ERRORS. Functions return 0 on success, otherwise a number of calmora/Error.h (3021 no such asana for
 * calmora_preview / calmora_ppreview, 3024 no catalogue, 53 a file not found, ...); calmora_error_text
 * gives its standard text and calmora_last_error the description of the last failure on that player
 * (it may add detail, such as the file concerned). calmora_file_open and calmora_stop_play do not fail
 * for lesson content: an unknown asana is reported by the control itself (CALMORA_EVENT_NOT_FOUND and
 * its message box "Asana not found - <name>").
 *
 * VERSIONS. calmora_client_api_version() is the version of this interface the library serves
 * (major << 16 | minor); a host compares it with CALMORA_CLIENT_API_VERSION it was built with: the
 * same major and a minor at least the host's. calmora_version() is the library's file version.
 */
#ifndef CALMORA_CALMORA_H
#define CALMORA_CALMORA_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define CALMORA_EXPORT __attribute__((visibility("default")))
#else
#define CALMORA_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version of this C interface: major << 16 | minor. The minor grows with additions, the major with
 * any change an existing host could notice. */
#define CALMORA_CLIENT_API_VERSION_MAJOR 1
#define CALMORA_CLIENT_API_VERSION_MINOR 0
#define CALMORA_CLIENT_API_VERSION ((CALMORA_CLIENT_API_VERSION_MAJOR << 16) | CALMORA_CLIENT_API_VERSION_MINOR)

/* Error numbers a host is likely to test (all are those of calmora/Error.h). */
enum calmora_error {
    CALMORA_OK = 0,
    CALMORA_ERROR_ARGUMENT = 5,     /* a null or invalid argument, the wrong thread, a call not allowed here */
    CALMORA_ERROR_DESTROYED = 3420, /* the player was destroyed inside a call still on the stack */
    CALMORA_ERROR_NO_RECORD = 3021, /* Preview / Ppreview: no asana of that name */
    CALMORA_ERROR_NO_CATALOGUE = 3024
};

/* Clocks of the headless runtime. */
enum calmora_clock { CALMORA_CLOCK_REAL = 0, CALMORA_CLOCK_VIRTUAL = 1 };

/* Later versions may add kinds at the end: a host passes over a kind it does not know. */
enum calmora_event_kind {
    CALMORA_EVENT_NONE = 0,             /* calmora_wait_event: the timeout passed without an event */
    CALMORA_EVENT_IDLE = 1,             /* calmora_wait_event, headless: nothing is scheduled any more (no
                                           timer runs): without a call from the host nothing will happen */
    CALMORA_EVENT_ASANA_STARTED = 2,    /* count: its cues or photos (0 for a video preview) */
    CALMORA_EVENT_CUE_STARTED = 3,      /* cue number of count; text: its Action */
    CALMORA_EVENT_PHOTO_SHOWN = 4,      /* photo number of count */
    CALMORA_EVENT_HELD = 5,             /* the video waits at frame for the playing cue to end */
    CALMORA_EVENT_PAUSED = 6,           /* calmora_pause was called */
    CALMORA_EVENT_RESUMED = 7,          /* calmora_start was called */
    CALMORA_EVENT_STOPPED = 8,          /* calmora_stop_play was called */
    CALMORA_EVENT_MEDIA_FAILURE = 9,    /* text: the media command that failed; reason: why */
    CALMORA_EVENT_PICTURE_FAILURE = 10, /* text: the picture file; reason: why */
    CALMORA_EVENT_NOT_FOUND = 11,       /* calmora_file_open found no asana of that name */
    CALMORA_EVENT_VIDEO_END = 12,       /* the asana has ended: the control's VideoEnd event */
    CALMORA_EVENT_STALLED = 13          /* the asana cannot go on (see Stalled in sync.h); reason: why,
                                           frame: the video's position */
};

/* How the asana of an event plays. */
enum calmora_mode {
    CALMORA_MODE_VIDEO = 0,
    CALMORA_MODE_PHOTO = 1,
    CALMORA_MODE_VIDEO_PREVIEW = 2,
    CALMORA_MODE_PHOTO_PREVIEW = 3
};

/* A lesson event. Strings are UTF-8, never NULL ("" when there is none); see LIFETIMES above. */
typedef struct calmora_event {
    int kind;           /* enum calmora_event_kind */
    int mode;           /* enum calmora_mode */
    const char* asana;  /* the asana being played (AsanaNaME when it was started) */
    int number;         /* the cue or photo now current, from 1 (0 before the first) */
    int count;          /* the asana's cues or photos */
    int frame;          /* CALMORA_EVENT_HELD: the frame the video waits at */
    const char* text;   /* see the kinds */
    const char* reason; /* see the kinds */
    int64_t time_ms;    /* the runtime's clock when it happened (ms since the player was created) */
} calmora_event;

typedef struct calmora_player calmora_player;

/* --- versions and errors (any thread) ----------------------------------------------------------- */

/* The library's file version, "1.02.0001". Static storage. */
CALMORA_EXPORT const char* calmora_version(void);
/* CALMORA_CLIENT_API_VERSION of the library loaded. */
CALMORA_EXPORT unsigned long calmora_client_api_version(void);
/* The standard text of an error number ("" for 0; "Application-defined or object-defined error" for
 * a number calmora/Error.h does not list). Static storage. */
CALMORA_EXPORT const char* calmora_error_text(int error);

/* --- creating and destroying ----------------------------------------------------------------------
 * media_engine: "gstreamer" (NULL: the default), "sim" or "sim:<scenario.json>" (the simulated engine,
 * which follows the runtime's clock). On failure these return NULL and store the error number in
 * *error when error is not NULL (5 for an engine this library does not have, or no QApplication).
 * The player is created as a new control (its properties at their defaults); calmora_load then gives
 * it saved state. The calling thread becomes the player's thread. Neither re-enters the host. */

/* A headless player; clock: enum calmora_clock. */
CALMORA_EXPORT calmora_player* calmora_create_headless(int clock, const char* media_engine, int* error);
/* A player on the Qt 6 Widgets runtime: its surface is placed in parent_widget (a QWidget*; NULL for a
 * top-level surface the host shows itself). Fails with 5 in a library built without Qt Widgets. */
CALMORA_EXPORT calmora_player* calmora_create_qt(void* parent_widget, const char* media_engine, int* error);
/* Stops and frees the player; NULL is ignored. See DESTROYING above. */
CALMORA_EXPORT void calmora_destroy(calmora_player* player);

/* The control's surface: the QWidget* of a Qt player, NULL for a headless one. */
CALMORA_EXPORT void* calmora_get_surface(calmora_player* player);
/* The description of the last failure on this player ("" when the last call succeeded). */
CALMORA_EXPORT const char* calmora_last_error(calmora_player* player);
/* Frees a string the library returned to the caller; NULL is ignored. */
CALMORA_EXPORT void calmora_free(void* data);

/* --- properties -----------------------------------------------------------------------------------
 * Resourcedir: the lesson folder, without a trailing "/" or "\"; AsanaNaME: the asana to play. Both
 * are "0" in a new control. The puts never re-enter the host. The gets return a copy (calmora_free it),
 * or NULL on failure. */
CALMORA_EXPORT int calmora_set_resourcedir(calmora_player* player, const char* folder);
CALMORA_EXPORT char* calmora_get_resourcedir(calmora_player* player);
CALMORA_EXPORT int calmora_set_asana_name(calmora_player* player, const char* name);
CALMORA_EXPORT char* calmora_get_asana_name(calmora_player* player);

/* Saved state as key/value pairs ("Resourcedir", "AsanaNaME"). calmora_load reads each property from
 * the pairs given (a key absent takes its default; keys match exactly); calmora_save calls
 * write(userdata, key, value) for each property whose value is not its default (the strings are valid
 * during that call). Neither re-enters the host except through write. */
typedef void (*calmora_property_writer)(void* userdata, const char* key, const char* value);
CALMORA_EXPORT int calmora_load(calmora_player* player, const char* const* keys, const char* const* values,
                                size_t count);
CALMORA_EXPORT int calmora_save(calmora_player* player, calmora_property_writer write, void* userdata);

/* --- members (as the control's _VideoCntl interface) ----------------------------------------------- */

/* Plays AsanaNaME from the catalogue of Resourcedir, its video with its cues or its photos. Yields.
 * Does not fail for lesson content (see ERRORS). */
CALMORA_EXPORT int calmora_file_open(calmora_player* player);
/* The asana's video without cues (Preview) or its photos without sounds (Ppreview). Yield; 3021 when
 * there is no such asana, 3024 without a catalogue. */
CALMORA_EXPORT int calmora_preview(calmora_player* player);
CALMORA_EXPORT int calmora_ppreview(calmora_player* player);
/* Pauses the media that play; calmora_start resumes them. */
CALMORA_EXPORT int calmora_pause(calmora_player* player);
CALMORA_EXPORT int calmora_start(calmora_player* player);
/* Stops and closes every media; the asana ends without VideoEnd. Never fails for lesson content. */
CALMORA_EXPORT int calmora_stop_play(calmora_player* player);
/* The control's own steps of an opened asana (photo and video), as late-bound hosts call them.
 * Yield; they fail when no asana is open (91: none was opened, 3021: no rows). */
CALMORA_EXPORT int calmora_init_audio(calmora_player* player);
CALMORA_EXPORT int calmora_init_video(calmora_player* player);

/* --- events -------------------------------------------------------------------------------------- */

/* Delivers events to callback instead of the queue (NULL: back to the queue); events already queued
 * stay there. See EVENTS above for what the callback may call. Never re-enters the host itself. */
typedef void (*calmora_event_callback)(void* userdata, const calmora_event* event);
CALMORA_EXPORT int calmora_set_event_callback(calmora_player* player, calmora_event_callback callback, void* userdata);

/* The next queued event in *event. When none is queued, a headless player runs its loop (timer ticks,
 * which may call a callback of the host) until one is, until timeout_ms has passed (then
 * CALMORA_EVENT_NONE; -1 waits without limit, 0 only looks), or until nothing is scheduled any more
 * (CALMORA_EVENT_IDLE). On the virtual clock the clock jumps from tick to tick instead of sleeping,
 * and timeout_ms counts virtual time. A Qt player processes Qt's pending events while it waits. Not
 * from inside an event callback or a host event run by the player (5: it would nest the loop). On
 * failure *event is NULL. */
CALMORA_EXPORT int calmora_wait_event(calmora_player* player, int64_t timeout_ms, const calmora_event** event);

/* For a host with its own poll loop (headless): calmora_get_timeout gives the ms until the player's
 * next tick (0: due now, -1: nothing scheduled); when it is due, calmora_dispatch runs what is due
 * (timer ticks, which queue events or call the callback) without waiting. calmora_get_wakeup_fd is a
 * descriptor that is readable while events are queued (owned by the player: do not close or read it);
 * collect them with calmora_wait_event(player, 0, &e). A Qt player's calmora_dispatch processes Qt's
 * pending events once and its calmora_get_timeout is -1 (Qt's loop drives it). */
CALMORA_EXPORT int64_t calmora_get_timeout(calmora_player* player);
CALMORA_EXPORT int calmora_dispatch(calmora_player* player);
CALMORA_EXPORT int calmora_get_wakeup_fd(calmora_player* player);
/* The runtime's clock: ms since the player was created (virtual time on the virtual clock). */
CALMORA_EXPORT int64_t calmora_get_time(calmora_player* player);

#ifdef __cplusplus
}
#endif

#endif /* CALMORA_CALMORA_H */
