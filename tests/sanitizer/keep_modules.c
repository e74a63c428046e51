/* Preloaded (LD_PRELOAD) into every process of the sanitizer stage.
 *
 * Mesa's libEGL unloads the DRI driver, and llvmpipe and LLVM with it, at
 * eglTerminate. LeakSanitizer runs at exit, when that code is no longer mapped:
 * the driver's own caches then show up as leaks from "<unknown module>", which
 * no suppression can name. With dlclose doing nothing every library stays
 * mapped until exit, so what the driver keeps is still reachable or is
 * attributed to its library (lsan.supp). Nothing of ours is ever dlclosed.
 * ThreadSanitizer needs the same: a library named by a called_from_lib
 * suppression (tsan.supp) must not be unloaded. */
int dlclose(void* handle) {
    (void)handle;
    return 0;
}
