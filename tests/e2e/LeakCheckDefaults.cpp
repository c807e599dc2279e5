// Linked into the end-to-end test in the AddressSanitizer build only.
//
// Qt Quick 6.4's software scene graph leaves a picture's texture, the
// pixmap it was made from and the image data behind them referring to each
// other when the window closes at the end of the run: a cycle inside Qt,
// not lost by our code. It is recognised by the Qt functions that made it,
// which the fast unwinder cannot see through Qt's frames, so this program
// unwinds fully when it records an allocation.

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:QSGRenderContext::textureForFactory\n"
           "leak:QQuickImage::updatePaintNode\n"
           "leak:QQuickPixmap::load\n";
}
