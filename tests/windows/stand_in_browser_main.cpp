// A stand-in for an installed browser (chrome.exe, msedge.exe): a Windows program whose version
// resource says which release it is, as a real browser's does. Browser discovery reads only that;
// started, it does nothing and ends.
int main() { return 0; }
