// Kestrix in the browser: the table kept in IndexedDB, the page as the window.
#include "webplatform.h"
#include "webstore.h"

int main() {
  // All the game is given from outside, in one place: the page is its
  // platform, and IndexedDB keeps its table's file.
  static kestrix::TIndexedDbStore hiScoreFile;
  static kestrix::TWebPlatform Form1(hiScoreFile);
  Form1.Run();
  return 0;
}
