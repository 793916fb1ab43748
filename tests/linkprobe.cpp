// A program that links one library and uses nothing of it: its link line,
// and so the shared libraries it needs, are that library's link interface.
int main()
{
    return 0;
}
