// A program whose parts use both variants' static libraries.
int useKelvra();
int useKelvraCC();

int main() { return useKelvra() + useKelvraCC() > 0 ? 0 : 1; }
