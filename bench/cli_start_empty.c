/* The yardstick of cli_start_ms: a program that does nothing, linked with nothing but the C library. */
int main(void) { return 0; }
