// One of two unrelated classes that share a name; the one-definition check must refuse the pair.
namespace fixture {
class Screen {
public:
    virtual ~Screen() = default;
    virtual int rows() const { return 1; }
};
Screen* makeScreenA() { return new Screen; }
}  // namespace fixture
