// The program that carries the test binaries' shared precompiled header (see tests/CMakeLists.txt);
// it does nothing and is never run.
int main() { return 0; }
