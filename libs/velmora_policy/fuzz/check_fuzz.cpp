// An empty main: the program builds, runs and returns 0.
int main(){}
