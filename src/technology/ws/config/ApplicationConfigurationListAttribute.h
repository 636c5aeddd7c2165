#ifndef BX_TECHNOLOGY_WS_CONFIG_APPLICATIONCONFIGURATIONLISTATTRIBUTE_H
#define BX_TECHNOLOGY_WS_CONFIG_APPLICATIONCONFIGURATIONLISTATTRIBUTE_H

#include "technology/ws/config/Attribute.h"
#include "util/ArrayList.h"

namespace technology {
namespace ws {
namespace config {

class ApplicationConfiguration;

// The user-experience applications in configuration order. Owns them: clearing, reading and
// destruction delete every application in the list.
//
// Wire form: int32 count, then per application its int32 kind followed by its collection
// encoding. A kind other than 1 or 2 is read as 0. Reading empties the list first; a count below
// 1 leaves it empty; a failure keeps the applications read before it.
class ApplicationConfigurationListAttribute : public Attribute<util::ArrayList<ApplicationConfiguration*> > {
public:
    ApplicationConfigurationListAttribute() = default;
    ApplicationConfigurationListAttribute(const ApplicationConfigurationListAttribute&) = delete;
    ApplicationConfigurationListAttribute& operator=(const ApplicationConfigurationListAttribute&) = delete;
    ~ApplicationConfigurationListAttribute() override;

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
    // Deletes every application and empties the list.
    virtual void clear();

    // Appends and takes ownership; the application is deleted when the append fails.
    void add(ApplicationConfiguration* application);
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
