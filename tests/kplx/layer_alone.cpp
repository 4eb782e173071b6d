// Links one of kplx's layer libraries whole and alone (tests/kplx/CMakeLists.txt): a call from
// it into a layer above is an undefined symbol, so the build stops there.
int main() { return 0; }
