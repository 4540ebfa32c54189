// Returns at once. Its instruction count is what starting and ending a process costs.
int main() {
    return 0;
}
