// Placeholder until the Stream Deck connection lands.
int main()
{
    return 1;
}
