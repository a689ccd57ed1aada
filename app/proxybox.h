#ifndef KESTRELPIX_APP_PROXYBOX_H
#define KESTRELPIX_APP_PROXYBOX_H

// A proxy that asks for credentials gets a window of its own besides the
// upload's notice: the user has to act on it outside kestrelpix. The window
// is not modal and nothing waits for it; while one is open no second one is
// stacked on it, since every capture made meanwhile meets the same proxy.
void showProxyBox();

#endif
