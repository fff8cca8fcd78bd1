/* noload: a library without the dl_load entry. */
int noload_marker(void);

int noload_marker(void)
{
    return 1;
}
