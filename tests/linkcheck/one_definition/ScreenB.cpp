// The other class of the same name, with other virtual functions.
namespace fixture {
class Screen {
public:
    virtual ~Screen() = default;
    virtual int columns() const { return 2; }
    virtual int rows() const { return 3; }
};
Screen* makeScreenB() { return new Screen; }
}  // namespace fixture
