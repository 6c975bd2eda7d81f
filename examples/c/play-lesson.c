/* A C host of the Calmora player control: plays a lesson headless, one asana after the other, each
 * started when the one before has ended, and prints every lesson event.
 *
 *   play-lesson [--sim] RESOURCEDIR [ASANA...]
 *
 * Without names it plays RESOURCEDIR/lesson.txt (one name a line). --sim plays with the simulated
 * engine on the virtual clock (a lesson in a moment); otherwise the real engine plays in real time.
 * An asana that cannot go on (a missing or broken file) is skipped for the next one.
 * Exit status: 0 after the last VideoEnd, 1 on an error, 2 on wrong usage, 3 when the lesson stops
 * without its last VideoEnd or an asana was skipped.
 *
 * Build: cc -std=c99 -pedantic -Wall -Werror play-lesson.c $(pkg-config --cflags --libs calmora)
 */
#include <calmora/calmora.h>

#include <stdio.h>
#include <string.h>

#define MAX_ASANAS 256
#define MAX_NAME 256

static const char *const kinds[] = {"none",       "idle",      "asana started", "cue",     "photo",
                                    "held",       "paused",    "resumed",       "stopped", "media failure",
                                    "picture failure", "not found", "VideoEnd",     "cannot go on"};

static void print_event(const calmora_event *e) {
    /* A newer library may send kinds this host does not know yet. */
    const char *kind = e->kind >= 0 && e->kind < (int)(sizeof kinds / sizeof kinds[0]) ? kinds[e->kind] : "event";
    printf("%3lld.%01lld  %s: %s", (long long)(e->time_ms / 1000), (long long)(e->time_ms % 1000 / 100), e->asana,
           kind);
    if (e->kind == CALMORA_EVENT_ASANA_STARTED || e->kind == CALMORA_EVENT_CUE_STARTED ||
        e->kind == CALMORA_EVENT_PHOTO_SHOWN)
        printf(" %d of %d", e->number, e->count);
    if (e->kind == CALMORA_EVENT_HELD) printf(" at frame %d", e->frame);
    if (*e->text) printf(" \"%s\"", e->text);
    if (*e->reason) printf(": %s", e->reason);
    printf("\n");
}

/* Reads the lesson's names from RESOURCEDIR/lesson.txt. */
static int read_lesson(const char *folder, char names[][MAX_NAME], int max) {
    char path[4096];
    FILE *f;
    int n = 0;
    snprintf(path, sizeof path, "%s/lesson.txt", folder);
    f = fopen(path, "r");
    if (!f) return 0;
    while (n < max && fgets(names[n], MAX_NAME, f)) {
        names[n][strcspn(names[n], "\r\n")] = '\0';
        if (names[n][0]) n++;
    }
    fclose(f);
    return n;
}

int main(int argc, char **argv) {
    static char names[MAX_ASANAS][MAX_NAME];
    int sim = 0, first = 1, count, next = 1, error = 0, status = 3, skipped = 0, i;
    calmora_player *player;

    if (argc > 1 && strcmp(argv[1], "--sim") == 0) sim = 1, first = 2;
    if (argc <= first) {
        fprintf(stderr, "usage: play-lesson [--sim] RESOURCEDIR [ASANA...]\n");
        return 2;
    }
    if (calmora_client_api_version() >> 16 != CALMORA_CLIENT_API_VERSION_MAJOR ||
        calmora_client_api_version() < CALMORA_CLIENT_API_VERSION) {
        fprintf(stderr, "play-lesson: sync.ocx %s does not serve this host\n", calmora_version());
        return 1;
    }
    count = 0;
    for (i = first + 1; i < argc && count < MAX_ASANAS; i++) {
        strncpy(names[count], argv[i], MAX_NAME - 1);
        count++;
    }
    if (count == 0) count = read_lesson(argv[first], names, MAX_ASANAS);
    if (count == 0) {
        fprintf(stderr, "play-lesson: nothing to play\n");
        return 2;
    }
    printf("sync.ocx %s\n", calmora_version());

    player = calmora_create_headless(sim ? CALMORA_CLOCK_VIRTUAL : CALMORA_CLOCK_REAL, sim ? "sim" : NULL, &error);
    if (!player) {
        fprintf(stderr, "play-lesson: no player: %d %s\n", error, calmora_error_text(error));
        return 1;
    }
    error = calmora_set_resourcedir(player, argv[first]);
    if (!error) error = calmora_set_asana_name(player, names[0]);
    if (!error) error = calmora_file_open(player);
    while (!error) {
        const calmora_event *e;
        /* An hour without any event means something is wrong. */
        error = calmora_wait_event(player, 3600 * 1000, &e);
        if (error || e->kind == CALMORA_EVENT_NONE || e->kind == CALMORA_EVENT_IDLE) break;
        print_event(e);
        if (e->kind == CALMORA_EVENT_STALLED) skipped = 1;
        else if (e->kind != CALMORA_EVENT_VIDEO_END) continue;
        if (next == count) {
            status = skipped ? 3 : 0;
            break;
        }
        error = calmora_set_asana_name(player, names[next++]);
        if (!error) error = calmora_file_open(player);
    }
    if (error) {
        fprintf(stderr, "play-lesson: error %d: %s\n", error, calmora_last_error(player));
        status = 1;
    }
    calmora_destroy(player);
    return status;
}
