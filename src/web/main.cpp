// Kestrix in the browser: the table kept in IndexedDB, the page as the window.
#include "webplatform.h"
#include "webstore.h"

int main() {
  static kestrix::TIndexedDbStore hiScoreFile;
  kestrix::SetHiScoreStore(&hiScoreFile);
  static kestrix::TWebPlatform Form1;
  Form1.Run();
  return 0;
}
