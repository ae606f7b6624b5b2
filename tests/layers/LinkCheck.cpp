// The program of a layer's link check: it calls nothing. The check is its link, which takes every
// object of the library under check and only the libraries that library links.
int main() {
    return 0;
}
