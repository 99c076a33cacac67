#include "ImControl.h"

#include <cstdlib>

void tarnImNextReturn(const char*, int) {}
void tarnImNextResult(const char*, int, const char*, const char*, int) {}
int tarnImInject(const char*, int, const char*) { return -1; }
int tarnImPeerJoin(const char*, const char*) { return 9001; }
int tarnImPeerQuit(const char*, const char*) { return 9001; }
int tarnImPeerSend(const char*, const char*, int, const char*) { return 9001; }
char* tarnImPeerInbox(const char*) { return nullptr; }
void tarnImFree(void* text) { std::free(text); }
int tarnImDrain(int) { return 0; }
void tarnImReset(void) {}
