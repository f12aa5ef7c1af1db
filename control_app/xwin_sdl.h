#pragma once
// The application's one display window. Every function is called on the main
// thread, the thread that initialises SDL's video subsystem; the window takes
// no input and is repainted only when asked.

// Stops the program, after "ERROR: no display: cannot reach DISPLAY=...",
// when SDL's video subsystem cannot start or would show nothing. Otherwise
// the subsystem stays up, and xwin_init makes the window on the same
// connection. Called before anything else is opened, so that no display is
// said at once, not once the other program has come.
void xwin_require_display();

// Lets go of what xwin_require_display holds, for a program that ends
// without ever making its window (a pipe that cannot be opened).
void xwin_release_display();

// Initialises SDL's video subsystem and shows a width x height window titled
// "VOK SEM" with the program's icon. Returns SDL_Init's result (0 on success,
// negative on failure). Stops the program if a window exists already or the
// window cannot be created.
int xwin_init(int width, int height);

// Destroys the window and shuts SDL down. Stops the program if there is no
// window.
void xwin_close();

// Shows `img`, width x height pixels of three bytes R, G, B, rows unpadded.
// Only the part that the image and the window have in common is copied; the
// rest of the window keeps what it showed. Stops the program if img is null
// or there is no window.
void xwin_redraw(int width, int height, unsigned char *img);

// xwin_redraw for the rectangle rect_w x rect_h at column x, row y only: the
// window shows what it would after xwin_redraw, provided the rest of `img`
// is what the window was last painted with. When that cannot be known (no
// whole repaint into the current surface yet, or the window was uncovered
// since), it repaints the whole image.
void xwin_redraw_rect(int width, int height, unsigned char *img, int x, int y, int rect_w, int rect_h);

// Takes every pending window-system event and discards it: the close button,
// keys and clicks in the window have no effect; that the window was
// uncovered is only noted for the next repaint.
void xwin_poll_events();
