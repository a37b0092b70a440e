'use strict';
// Start-up book
async function openStartupBook() {
  const host = window.lumaveilHost;
  if (!host) return;
  try {
    const path = await host.call('startup_book');
    if (path) await openBookPath(path);
  } catch (e) {
    flash(errText(e));
  }
}
// Recordings a crash cut off are saved once the start-up book is open.
openStartupBook().finally(recoverRecordings);
offerResumes();
