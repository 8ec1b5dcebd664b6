// A program of one variant.
int useKelvra();

int main() { return useKelvra() == 'K' ? 0 : 1; }
