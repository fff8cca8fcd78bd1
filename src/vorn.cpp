// The program's entry: start-up lives in main.cpp as vorn_main.
int vorn_main(int argc, char **argv);

int main(int argc, char **argv)
{
    return vorn_main(argc, argv);
}
