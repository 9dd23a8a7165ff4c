// The frame creates the import and creation features and binds their commands.
#include "ui/MyFrame.h"

#include "creation/CertificateImport.h"
#include "creation/DataObjectCreation.h"
#include "creation/Pkcs12Import.h"
#include "creation/SecretKeyGeneration.h"
#include "ui/Ids.h"

// Each feature receives the frame and a reference to its own page. The page pointers are
// dereferenced here, so the pages have to be created before this constructor runs.
MyFrame::ImportFeatures::ImportFeatures(MyFrame& frame)
    : certificate(std::make_unique<CertificateImport>(frame, *frame.certificatePage)),
      pkcs12(std::make_unique<Pkcs12Import>(frame, *frame.pkcs12Page)),
      secretKey(std::make_unique<SecretKeyGeneration>(frame, *frame.secretKeyPage)),
      dataObject(std::make_unique<DataObjectCreation>(frame, *frame.dataObjectPage)),
      attribute(std::make_unique<AttributeSetting>(frame, *frame.setAttributePage))
{
}

// Defined in this file because the owning pointers can delete the features only where the feature
// classes are complete types, which the includes above ensure.
MyFrame::ImportFeatures::~ImportFeatures() = default;

void MyFrame::ConnectImportCommands()
{
    // The features come first because each Bind below stores a raw pointer into `imports`.
    // Replacing or releasing a feature while its binding is live would leave the button calling a
    // destroyed object.
    imports = std::make_unique<ImportFeatures>(*this);
    Bind(wxEVT_BUTTON, &CertificateImport::OnCreateCertificate, imports->certificate.get(), ID_CERT_CREATE);
    Bind(wxEVT_BUTTON, &Pkcs12Import::OnChoosePkcs12File, imports->pkcs12.get(), ID_PKCS12_CHOOSE_FILE);
    Bind(wxEVT_BUTTON, &Pkcs12Import::OnImportPkcs12, imports->pkcs12.get(), ID_PKCS12_IMPORT);
    Bind(wxEVT_BUTTON, &SecretKeyGeneration::OnGenerateSecretKey, imports->secretKey.get(), ID_GENERATE_SECRET_KEY);
    Bind(wxEVT_BUTTON, &DataObjectCreation::OnCreateDataObject, imports->dataObject.get(), ID_DATA_OBJECT_CREATE);
    Bind(wxEVT_BUTTON, &AttributeSetting::OnSetAttributeValue, imports->attribute.get(), ID_SET_ATTRIBUTE_VALUE);
}
